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
#ifndef BELVIKO_RELEASE
#error "BELVIKO_RELEASE names the release's version and date"
#endif

namespace belviko::test {
namespace {

using Texts = std::set<std::string>;

const std::string path = "%s";

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The first line of every message but the report, with the input's path
// `in` and the output's `out` where they stand.
std::vector<std::string> said(const std::string& in, const std::string& out)
{
    return {first_line(expected::waiting(out)),
            first_line(expected::usage()),
            first_line(expected::cannot_open_input(in)),
            first_line(expected::cannot_read_header(in)),
            first_line(expected::cannot_open_output(out)),
            first_line(expected::is_the_input(out)),
            first_line(expected::cannot_write(out)),
            first_line(expected::cannot_read(in))};
}

// The first line of every message, with %s where a path stands.
Texts messages()
{
    const std::vector<std::string> lines = said(path, path);
    Texts all(lines.begin(), lines.end());
    all.insert(first_line(expected::report(path, 1, 2, 3, 4)));
    return all;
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

// The READMEs that ship with the program: Linux's and Windows', and DOS's.
const std::vector<std::string> shipped_readmes{"packaging/README.in",
                                               "packaging/README-dos.TXT.in"};

// Whether any line of `file` holds `text`.
bool mentions(const std::string& file, const std::string& text)
{
    const auto lines = lines_of(file);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

// Every message, for the input DOOR.SND, as the READMEs that ship with the
// program list them: indented, a line each.
TEST(Docs, EveryArtifactsReadmeListsEveryMessage)
{
    const std::vector<std::string> wanted = said("DOOR.SND", "DOOR.raw");
    for (const std::string& readme : shipped_readmes) {
        const auto lines = lines_of(readme);
        for (const std::string& message : wanted) {
            const bool listed =
                std::find(lines.begin(), lines.end(), "    " + message) != lines.end();
            // DOS runs one program at a time: nothing waits there.
            const bool waits = message.starts_with("Waiting");
            EXPECT_TRUE(listed || (waits && readme.ends_with("dos.TXT.in")))
                << readme << " lacks: " << message;
        }
    }
}

// The line every failure ends with, taken from the text every end-to-end
// run is compared with, as the README, the man page and the READMEs that
// ship with the program state it.
TEST(Docs, EveryFailureEndsAsTheDocumentsSay)
{
    const std::string ending = expected::failure("").substr(1);
    const std::string line = ending.substr(0, ending.find('\n'));
    const std::string word = line.substr(line.find_first_not_of(' '));
    ASSERT_EQ(line, "  " + word) << "the documents say two spaces";

    EXPECT_TRUE(mentions("README.md", "followed by a line of two spaces and `" + word + "`"));
    const auto man = lines_of("doc/belviko.1.in");
    const auto stated = std::find(man.begin(), man.end(),
                                  "Each failure message is followed by a line of two spaces and");
    ASSERT_NE(stated, man.end());
    ASSERT_NE(stated + 1, man.end());
    EXPECT_EQ(*(stated + 1), ".BR \\%" + word + " .");
    for (const std::string& shipped : shipped_readmes) {
        EXPECT_TRUE(mentions(shipped, "\"" + line + "\"")) << shipped;
    }
}

// NEWS names first the release every artifact carries, as debian/changelog
// sets it, underlined.
TEST(Docs, NewsNamesTheReleaseTheArtifactsCarry)
{
    const auto lines = lines_of("NEWS");
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("belviko ") && line.ends_with(")");
    });
    ASSERT_NE(first, lines.end()) << "NEWS names no release";
    EXPECT_EQ(*first, "belviko " BELVIKO_RELEASE);
    ASSERT_NE(first + 1, lines.end());
    EXPECT_EQ(*(first + 1), std::string(first->size(), '-'));
}

} // namespace
} // namespace belviko::test
