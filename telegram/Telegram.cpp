// SPDX-License-Identifier: GPL-3.0-or-later
#include "telegram/Telegram.h"

namespace telegram {

std::string_view part(std::string_view s, std::size_t from, std::size_t count)
{
    // Without this guard, position 0 would wrap around in from - 1 and substr would throw.
    if (from < 1 || from > s.size())
        return {};
    return s.substr(from - 1, count);
}

std::string NormLaenge(std::string_view s, std::size_t n)
{
    std::string r(s.substr(0, n));
    r.resize(n, ' ');
    return r;
}

std::string NormZiffern(std::string_view s, std::size_t n)
{
    std::string_view head = s.substr(0, n);
    // head is at most n long, so the subtraction cannot wrap. With n = 6, "4A7" becomes "0004A7"
    // here and "000407" after the loop.
    std::string r(n - head.size(), '0');
    r.append(head);
    for (char& c : r)
        if (c < '0' || c > '9')
            c = '0';
    return r;
}

std::string_view trimBlanks(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

}  // namespace telegram
