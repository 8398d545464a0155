// The README's table of messages and the man page's list say what the
// program prints: the same texts, every one, as the tests expect them.

#include "expected.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef BELVIKO_SOURCE_DIR
#error "BELVIKO_SOURCE_DIR names the project's folder"
#endif

namespace belviko::test {
namespace {

using Texts = std::set<std::string>;

const std::string path = "%s";

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The first line of every message, with %s where a path stands.
Texts messages()
{
    return {first_line(expected::report(path, 1, 2, 3, 4)),
            first_line(expected::waiting(path)),
            first_line(expected::usage()),
            first_line(expected::cannot_open_input(path)),
            first_line(expected::cannot_read_header(path)),
            first_line(expected::cannot_open_output(path)),
            first_line(expected::is_the_input(path)),
            first_line(expected::cannot_write(path)),
            first_line(expected::cannot_read(path))};
}

// The report's second line, field by field, with N for each number.
Texts report_fields()
{
    const std::string report = expected::report(path, 1, 2, 3, 4);
    std::string line = report.substr(report.find('\n') + 1);
    line.pop_back();
    Texts fields;
    std::istringstream tabbed(line);
    for (std::string field; std::getline(tabbed, field, '\t');) {
        std::string shown = "N";
        shown += field.substr(field.find(' '));
        fields.insert(shown);
    }
    return fields;
}

std::vector<std::string> lines_of(const std::string& file)
{
    std::istringstream text(read_file(std::string(BELVIKO_SOURCE_DIR) + "/" + file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every `quoted` text in the second column of the README's message table.
Texts readme_table()
{
    Texts found;
    bool inside = false;
    for (const auto& line : lines_of("README.md")) {
        if (line.starts_with("## ")) {
            inside = line == "## Messages and exit status";
            continue;
        }
        if (!inside || !line.starts_with("| ") || line.starts_with("| when") ||
            line.starts_with("|---")) {
            continue;
        }
        const std::size_t second = line.find(" | ") + 3;
        const std::string column = line.substr(second, line.find(" | ", second) - second);
        for (std::size_t open = column.find('`'); open != std::string::npos;
             open = column.find('`', column.find('`', open + 1) + 1)) {
            const std::size_t close = column.find('`', open + 1);
            found.insert(column.substr(open + 1, close - open - 1));
        }
    }
    return found;
}

// A man page line such as .BI "Couldn't write " output ": it is the input
// file", read back as the text it shows, with %s for the italic word.
std::string shown(const std::string& request)
{
    const bool alternating = request.starts_with(".BI ");
    std::string text;
    bool italic = false;
    for (std::size_t at = request.find(' ') + 1; at < request.size();) {
        std::string word;
        if (request[at] == '"') {
            const std::size_t end = request.find('"', at + 1);
            word = request.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            const std::size_t end = std::min(request.find(' ', at), request.size());
            word = request.substr(at, end - at);
            at = end;
        }
        while (at < request.size() && request[at] == ' ') {
            ++at;
        }
        text += alternating && italic ? path : word;
        italic = !italic;
    }
    return text;
}

// The tag of every entry of the man page's MESSAGES section.
Texts man_page_list()
{
    Texts found;
    bool inside = false;
    bool tag_next = false;
    for (const auto& line : lines_of("doc/belviko.1.in")) {
        if (line.starts_with(".SH ")) {
            inside = line == ".SH MESSAGES";
        } else if (inside && line == ".TP") {
            tag_next = true;
        } else if (tag_next) {
            found.insert(shown(line));
            tag_next = false;
        }
    }
    return found;
}

TEST(Docs, TheReadmeTableStatesEveryMessageAsPrinted)
{
    Texts wanted = messages();
    const Texts fields = report_fields();
    wanted.insert(fields.begin(), fields.end());
    EXPECT_EQ(readme_table(), wanted);
}

TEST(Docs, TheManPageListsEveryMessageAsPrinted)
{
    EXPECT_EQ(man_page_list(), messages());
}

// The line every failure ends with, taken from the text every end-to-end
// run is compared with, as the README, the man page and the DOS package's
// README state it.
TEST(Docs, EveryFailureEndsAsTheDocumentsSay)
{
    const std::string ending = expected::failure("").substr(1);
    const std::string line = ending.substr(0, ending.find('\n'));
    const std::string word = line.substr(line.find_first_not_of(' '));
    ASSERT_EQ(line, "  " + word) << "the documents say two spaces";

    bool readme = false;
    for (const auto& text : lines_of("README.md")) {
        readme = readme || text.find("followed by a line of two spaces and `" + word + "`") !=
                               std::string::npos;
    }
    EXPECT_TRUE(readme);
    const auto man = lines_of("doc/belviko.1.in");
    const auto said = std::find(man.begin(), man.end(),
                                "Each failure message is followed by a line of two spaces and");
    ASSERT_NE(said, man.end());
    ASSERT_NE(said + 1, man.end());
    EXPECT_EQ(*(said + 1), ".BR \\%" + word + " .");
    bool dos_readme = false;
    for (const auto& text : lines_of("packaging/README.TXT")) {
        dos_readme = dos_readme || text.find("\"" + line + "\"") != std::string::npos;
    }
    EXPECT_TRUE(dos_readme);
}

} // namespace
} // namespace belviko::test
