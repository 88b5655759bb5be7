// SPDX-License-Identifier: GPL-3.0-or-later
// The manual page against the option table: every option with its spellings
// and value, the commands that take it, every command in the synopsis with
// all its options, and the exit codes with their meanings.
#include "zlv/core/CommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace zlv;

namespace {

std::string readFile(const char* path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of the section headed "# NAME", up to the next heading.
std::vector<std::string> section(const std::string& page, const std::string& name)
{
    std::vector<std::string> lines;
    std::istringstream in(page);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("# ")) {
            inside = line == "# " + name;
            continue;
        }
        if (inside)
            lines.push_back(line);
    }
    return lines;
}

// An entry of a list section: its heading line and the indented text below.
struct Entry {
    std::string heading;
    std::string text;
};

std::vector<Entry> entries(const std::vector<std::string>& lines)
{
    std::vector<Entry> found;
    for (const std::string& line : lines) {
        if (line.starts_with('\t')) {
            if (!found.empty())
                found.back().text += line.substr(1) + ' ';
        } else if (!line.empty() && line.starts_with('*')) {
            found.push_back({line, {}});
        }
    }
    // A paragraph of emphasis without indented text below is no entry.
    std::erase_if(found, [](const Entry& e) { return e.text.empty(); });
    return found;
}

// scdoc text as plain words: no emphasis marks, no escapes, single blanks.
std::string plain(std::string_view text)
{
    std::string r;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '*' || c == '_')
            continue;
        if (c == '\\' && i + 1 < text.size()) {
            r += text[++i];
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!r.empty() && r.back() != ' ')
                r += ' ';
            continue;
        }
        r += c;
    }
    while (!r.empty() && r.back() == ' ')
        r.pop_back();
    return r;
}

std::string label(const OptionDoc& o)
{
    std::string l;
    if (o.shortName != 0)
        l = std::string{'-', o.shortName} + ", ";
    l += "--" + o.longName;
    if (!o.valueName.empty())
        l += ' ' + o.valueName;
    return l;
}

const std::string Page = readFile(ZLV_MAN_FILE);

TEST(ManPageTest, OptionsListEveryOptionOfTheTableWithItsCommands)
{
    ASSERT_FALSE(Page.empty()) << ZLV_MAN_FILE;
    const std::vector<std::string> names = commandNames();
    const std::set<std::string> allCommands(names.begin(), names.end());
    std::map<std::string, std::string> manText;  // by label
    for (const Entry& e : entries(section(Page, "OPTIONS")))
        EXPECT_TRUE(manText.emplace(plain(e.heading), e.text).second) << "twice: " << e.heading;

    std::set<std::string> labels;
    for (const OptionDoc& o : optionDocs()) {
        const std::string l = label(o);
        labels.insert(l);
        SCOPED_TRACE(l);
        const auto it = manText.find(l);
        ASSERT_NE(it, manText.end()) << "no entry in OPTIONS";
        // "(listen, record)" before what applies to those commands; an option
        // every command takes needs none.
        std::set<std::string> named;
        const std::regex group(R"(\(([a-z]+(?:, [a-z]+)*)\))");
        const std::string text = plain(it->second);
        for (auto m = std::sregex_iterator(text.begin(), text.end(), group); m != std::sregex_iterator(); ++m) {
            std::set<std::string> words;
            std::istringstream list((*m)[1].str());
            for (std::string w; std::getline(list >> std::ws, w, ',');)
                words.insert(w);
            if (std::includes(allCommands.begin(), allCommands.end(), words.begin(), words.end()))
                named.insert(words.begin(), words.end());
        }
        const std::set<std::string> takers(o.commands.begin(), o.commands.end());
        if (takers != allCommands)
            EXPECT_EQ(named, takers);
        else
            EXPECT_TRUE(named.empty() || named == takers);
    }
    for (const auto& [l, text] : manText)
        EXPECT_TRUE(labels.contains(l)) << "OPTIONS names an option zlv does not have: " << l;
}

TEST(ManPageTest, SynopsisAndCommandsNameEveryCommandWithItsOptions)
{
    const std::vector<std::string> synopsis = section(Page, "SYNOPSIS");
    std::set<std::string> described;
    for (const Entry& e : entries(section(Page, "COMMANDS")))
        described.insert(plain(e.heading).substr(0, plain(e.heading).find(' ')));
    for (const std::string& command : commandNames()) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(described.contains(command)) << "not in COMMANDS";
        std::vector<std::string> forms;
        for (const std::string& line : synopsis)
            if (line.starts_with("*zlv* *" + command + "*"))
                forms.push_back(line);
        ASSERT_FALSE(forms.empty()) << "not in SYNOPSIS";
        // Every option of the command in one of its forms at least (send's
        // forms take different ones).
        for (const OptionDoc& o : optionDocs()) {
            if (o.longName == "help" || o.longName == "version"
                || std::find(o.commands.begin(), o.commands.end(), command) == o.commands.end())
                continue;
            const bool named = std::any_of(forms.begin(), forms.end(), [&o](const std::string& form) {
                return form.find("*--" + o.longName + "*") != std::string::npos
                       || (o.shortName != 0 && form.find(std::string("*-") + o.shortName + "*") != std::string::npos);
            });
            EXPECT_TRUE(named) << "--" << o.longName << " missing in the synopsis";
        }
    }
}

TEST(ManPageTest, ExitStatusIsTheTable)
{
    // The page writes each as a sentence: a capital and a full stop.
    const auto sentence = [](std::string s) {
        if (s.ends_with('.'))
            s.pop_back();
        if (!s.empty())
            s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
        return s;
    };
    std::vector<std::pair<std::string, std::string>> listed;
    for (const Entry& e : entries(section(Page, "EXIT STATUS")))
        listed.emplace_back(plain(e.heading), sentence(plain(e.text)));
    std::vector<std::pair<std::string, std::string>> table;
    for (const ExitCodeMeaning& e : exitCodeMeanings())
        table.emplace_back(std::to_string(static_cast<int>(e.code)), sentence(std::string(e.meaning)));
    EXPECT_EQ(listed, table);
}

}  // namespace
