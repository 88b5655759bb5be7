/*
 * Cuts, pads and cleans fixed-width telegram text without failing on short input. Nothing here
 * keeps state; the functions that return views point into the caller's characters, which must
 * outlive them.
 */
#include "telegram/Telegramm.h"

namespace telegram {

std::string_view Teil(std::string_view s, std::size_t von, std::size_t anzahl)
{
    // Tested first because substr throws for a start beyond the end, and von 0 would wrap to such
    // a start.
    if (von < 1 || von > s.size())
        return {};
    return s.substr(von - 1, anzahl);
}

std::string NormLaenge(std::string_view s, std::size_t n)
{
    std::string r(s.substr(0, n));
    r.resize(n, ' ');
    return r;
}

std::string NormZiffern(std::string_view s, std::size_t n)
{
    std::string_view kopf = s.substr(0, n);
    std::string r(n - kopf.size(), '0');
    r.append(kopf);
    for (char& c : r)
        if (c < '0' || c > '9')
            c = '0';
    return r;
}

std::string_view OhneRandBlanks(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

}  // namespace telegram
