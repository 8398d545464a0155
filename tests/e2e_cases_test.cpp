// The end-to-end case tables: each row a folder, a command line, and what
// the run must print and leave.

#include "e2e.hpp"

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace belviko::test {
namespace {

std::vector<Case> cases()
{
    // Over 1000 characters, in folders of 200 each: no buffer cuts it short.
    const std::string long_parent = std::string(200, 'a') + ".d";
    const std::string long_dir = long_parent + "/" + std::string(200, 'b') + "/" +
                                 std::string(200, 'c') + "/" + std::string(200, 'd');
    const std::string long_input = long_dir + "/" + std::string(200, 'e') + ".SND";
    const std::string long_output = long_dir + "/" + std::string(200, 'e') + ".raw";
    const std::string big = pattern(block * 3 + 99);
    const std::uint32_t past_blocks = block * 2 + 17;
    const auto big_size = static_cast<std::uint32_t>(big.size() - 5);
    const std::string big_input = snd(big_size, 44100, 16, 2, big);
    // The input's first 600 bytes, then one that is not the input's.
    const std::string begun_alike = big_input.substr(0, 600) + (big_input[600] == 'x' ? "y" : "x");

    std::vector<Case> table = {
        refuses("no_argument", {}, {}, expected::usage()),
        refuses("missing_input", {}, {"NOPE.SND"}, expected::cannot_open_input("NOPE.SND")),
        refuses("empty_argument", {}, {""}, expected::cannot_open_input("")),
        refuses("input_is_directory", {{"DOOR.SND", directory()}}, {"DOOR.SND"},
                expected::cannot_open_input("DOOR.SND")),
        converts("every_byte_value", {{"DOOR.SND", file(snd(256, 11025, 8, 1, all_bytes()))}},
                 "DOOR.SND", expected::report("DOOR.raw", 256, 11025, 8, 1),
                 {{"DOOR.raw", file(all_bytes())}}),
        {.name = "only_first_argument_used",
         .before = {{"DOOR.SND", file(door)}, {"OTHER.SND", file(door)}},
         .args = {"DOOR.SND", "OTHER.SND", "--help"},
         .out = door_report,
         .changed = {{"DOOR.raw", file("abcd")}}},
        converts("zero_length", {{"DOOR.SND", file(snd(0, 22050, 16, 2, "abc"))}}, "DOOR.SND",
                 expected::report("DOOR.raw", 0, 22050, 16, 2), {{"DOOR.raw", file("")}}),
        converts("short_data_padded_with_ff", {{"DOOR.SND", file(snd(10, 8000, 8, 1, "abcd"))}},
                 "DOOR.SND", expected::report("DOOR.raw", 10, 8000, 8, 1),
                 {{"DOOR.raw", file(padded("abcd", 10))}}),
        converts("padding_past_several_blocks",
                 {{"DOOR.SND", file(snd(past_blocks, 8000, 8, 1, "xyz"))}}, "DOOR.SND",
                 expected::report("DOOR.raw", past_blocks, 8000, 8, 1),
                 {{"DOOR.raw", file(padded("xyz", past_blocks))}}),
        // Data past the first read, then padding, off every block boundary.
        converts("data_then_padding_past_blocks",
                 {{"DOOR.SND", file(snd(past_blocks * 2, 8000, 8, 1, big))}}, "DOOR.SND",
                 expected::report("DOOR.raw", past_blocks * 2L, 8000, 8, 1),
                 {{"DOOR.raw", file(padded(big, std::size_t{past_blocks} * 2))}}),
        converts("surplus_data_left_out", {{"DOOR.SND", file(snd(3, 8000, 8, 1, "abcdef"))}},
                 "DOOR.SND", expected::report("DOOR.raw", 3, 8000, 8, 1),
                 {{"DOOR.raw", file("abc")}}),
        converts("data_over_several_blocks", {{"DOOR.SND", file(snd(big_size, 44100, 16, 2, big))}},
                 "DOOR.SND", expected::report("DOOR.raw", big_size, 44100, 16, 2),
                 {{"DOOR.raw", file(big.substr(0, big_size))}}),
        converts("signed_fields_and_opaque_words",
                 {{"DOOR.SND", file(snd(2, -1, INT32_MAX, INT32_MIN, "ab",
                                        {0xDEADBEEF, 0xFFFFFFFF, 0x01020304}))}},
                 "DOOR.SND", expected::report("DOOR.raw", 2, -1, INT32_MAX, INT32_MIN),
                 {{"DOOR.raw", file("ab")}}),
        // The copy runs to the unsigned length while the report shows it signed.
        needing({Needs::output_links},
                converts("largest_length_reported_negative",
                         {{"DOOR.SND", file(snd(0xFFFFFFFFU, 1, 2, 3, "abc"))},
                          {"DOOR.raw", symlink("/dev/null")}},
                         "DOOR.SND", expected::report("DOOR.raw", -1, 1, 2, 3), {})),
        converts("existing_output_truncated",
                 {{"DOOR.SND", file(door)}, {"DOOR.raw", file(std::string(5000, 'x'))}}, "DOOR.SND",
                 door_report, {{"DOOR.raw", file("abcd")}}),
        // However far it begins as the input, a byte of its own makes it another file.
        converts("existing_output_beginning_as_the_input_replaced",
                 {{"DOOR.SND", file(big_input)}, {"DOOR.raw", file(begun_alike)}}, "DOOR.SND",
                 expected::report("DOOR.raw", big_size, 44100, 16, 2),
                 {{"DOOR.raw", file(big.substr(0, big_size))}}),
        refuses("output_is_directory",
                {{"DOOR.SND", file(door)}, {"DOOR.raw", directory()}, {"DOOR.raw/keep", file("k")}},
                {"DOOR.SND"}, door_report + expected::cannot_open_output("DOOR.raw")),
        refuses("input_named_as_its_output", {{"DOOR.raw", file(door)}}, {"DOOR.raw"},
                door_report + expected::is_the_input("DOOR.raw")),
        refuses("output_symlink_to_input",
                {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("DOOR.SND")}}, {"DOOR.SND"},
                door_report + expected::is_the_input("DOOR.raw")),
        refuses("input_symlink_to_output",
                {{"DOOR.raw", file(door)}, {"DOOR.SND", symlink("DOOR.raw")}}, {"DOOR.SND"},
                door_report + expected::is_the_input("DOOR.raw")),
        needing({Needs::output_links},
                converts("dangling_output_symlink_followed",
                         {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("elsewhere.pcm")}},
                         "DOOR.SND", door_report, {{"elsewhere.pcm", file("abcd")}})),
        needing({Needs::output_links},
                refuses("full_disk", {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("/dev/full")}},
                        {"DOOR.SND"}, door_report + expected::cannot_write("DOOR.raw"))),
        // The header alone is proof enough.
        refuses("bare_header_copied_as_the_output",
                {{"DOOR.SND", file(door.substr(0, snd_header_size))},
                 {"DOOR.raw", file(door.substr(0, snd_header_size))}},
                {"DOOR.SND"}, door_report + expected::is_the_input("DOOR.raw")),
        converts("name_without_dot", {{"DOOR", file(door)}}, "DOOR", door_report,
                 {{"DOOR.raw", file("abcd")}}),
        converts("dot_only_in_folder_name", {{"sfx.v2", directory()}, {"sfx.v2/DOOR", file(door)}},
                 "sfx.v2/DOOR", expected::report("sfx.raw", 4, 11025, 8, 1),
                 {{"sfx.raw", file("abcd")}}),
        converts("output_beside_input_in_folder",
                 {{"sfx", directory()}, {"sfx/DOOR.SND", file(door)}}, "sfx/DOOR.SND",
                 expected::report("sfx/DOOR.raw", 4, 11025, 8, 1),
                 {{"sfx/DOOR.raw", file("abcd")}}),
        converts("path_is_data_in_messages", {{"%s%n %d.SND", file(door)}}, "%s%n %d.SND",
                 expected::report("%s%n %d.raw", 4, 11025, 8, 1), {{"%s%n %d.raw", file("abcd")}}),
        refuses("missing_input_with_percent", {}, {"%n%s.SND"},
                expected::cannot_open_input("%n%s.SND")),
        converts("non_ascii_name", {{"T\xC3\xBCr \xE2\x99\xAA.SND", file(door)}},
                 "T\xC3\xBCr \xE2\x99\xAA.SND",
                 expected::report("T\xC3\xBCr \xE2\x99\xAA.raw", 4, 11025, 8, 1),
                 {{"T\xC3\xBCr \xE2\x99\xAA.raw", file("abcd")}}),
        converts(
            "path_longer_than_any_buffer",
            {{long_parent, directory()},
             {long_parent + "/" + std::string(200, 'b'), directory()},
             {long_parent + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'), directory()},
             {long_dir, directory()},
             {long_input, file(door)}},
            long_input, expected::report(long_output, 4, 11025, 8, 1),
            {{long_output, file("abcd")}}),
    };
    // Windows and DOS file names ignore case, so DOOR.RAW's output DOOR.raw is DOOR.RAW itself,
    // and an output in other letters is the output still.
    if (program().host != Host::posix) {
        table.push_back(refuses("case_variant_is_the_input", {{"DOOR.RAW", file(door)}},
                                {"DOOR.RAW"}, door_report + expected::is_the_input("DOOR.raw")));
        table.push_back(converts("output_in_other_case_replaced",
                                 {{"DOOR.SND", file(door)}, {"DOOR.RAW", file("old bytes")}},
                                 "DOOR.SND", door_report, {{"DOOR.RAW", file("abcd")}}));
    } else {
        table.push_back(converts("case_variant_is_another_file", {{"DOOR.RAW", file(door)}},
                                 "DOOR.RAW", door_report, {{"DOOR.raw", file("abcd")}}));
    }
    // Windows follows no link at the output's name, one that leads nowhere,
    // to another file, or to a file of the very name given in another
    // folder, and creates nothing for it, beside the input and past 260
    // characters. (wine shows a host's link as the file itself, never as a
    // reparse point, and past 260 characters tells only the name the handle
    // reached; Windows reports a link's own attributes at any length.)
    if (program().host == Host::windows) {
        const Tree deep{
            {long_parent, directory()},
            {long_parent + "/" + std::string(200, 'b'), directory()},
            {long_parent + "/" + std::string(200, 'b') + "/" + std::string(200, 'c'), directory()},
            {long_dir, directory()}};
        struct Where {
            std::string at; // the folder the files are in
            Tree folders;   // the folders it takes
            std::string suffix;
        };
        for (const Where& where :
             {Where{}, Where{long_dir + "/", deep, std::string("_past_260_characters")}}) {
            const auto in = [&](const Tree& tree) {
                Tree all = where.folders;
                for (const auto& [name, entry] : tree) {
                    all.emplace(where.at + name, entry);
                }
                return all;
            };
            const auto refused = [&](const std::string& name, const Tree& tree,
                                     const std::string& stem) {
                const std::string output = where.at + stem + ".raw";
                return refuses(name + where.suffix, in(tree), {where.at + stem + ".SND"},
                               expected::report(output, 4, 11025, 8, 1) +
                                   expected::cannot_open_output(output));
            };
            table.push_back(refused(
                "dangling_output_link_refused",
                {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("elsewhere.pcm")}}, "DOOR"));
            table.push_back(refused("output_link_to_another_file_refused",
                                    {{"DOOR.SND", file(door)},
                                     {"other.pcm", file("keep")},
                                     {"DOOR.raw", symlink("other.pcm")}},
                                    "DOOR"));
            table.push_back(refused("output_link_to_the_same_name_elsewhere_refused",
                                    {{"work", directory()},
                                     {"keep", directory()},
                                     {"work/DOOR.SND", file(door)},
                                     {"keep/DOOR.raw", file("keep")},
                                     {"work/DOOR.raw", symlink("../keep/DOOR.raw")}},
                                    "work/DOOR"));
        }
    }
    for (std::size_t length = 0; length < 28; ++length) {
        table.push_back(refuses("header_of_" + std::to_string(length) + "_bytes",
                                {{"DOOR.SND", file(door.substr(0, length))}}, {"DOOR.SND"},
                                expected::cannot_read_header("DOOR.SND")));
    }
    return table;
}

// An empty fixture of its own gives this table its own suite, so the tables can be filtered and
// counted apart.
class Cases : public testing::TestWithParam<Case> {};

TEST_P(Cases, AsPromised)
{
    check(GetParam());
}

// GoogleTest calls cases() while it registers the tests, before any test body runs, so program()
// must be able to answer by then. A row whose needs are not met is still built here.
INSTANTIATE_TEST_SUITE_P(Table, Cases, testing::ValuesIn(cases()), row_name<Case>);

// What an ordinary user meets, and what a size limit does.
std::vector<Case> user_cases()
{
    const RunSetup nobody{.as_nobody = true};
    const std::uint64_t limit = std::uint64_t{1000} * 1024; // ulimit -f 1000
    const std::string data = pattern(std::size_t{2} << 20U);
    // A limit that falls inside the last block the host may keep back until
    // the close: 5000 bytes into 4 KiB, and 100 bytes past 1 MiB; of data,
    // or of padding after `held` bytes of data.
    const auto in_last_block = [](std::string name, std::size_t size, std::uint64_t at,
                                  std::size_t held) {
        const std::string bytes = pattern(held, 3);
        return needing(
            {Needs::size_limit},
            under({.file_size_limit = at},
                  fails(std::move(name),
                        {{"DOOR.SND",
                          file(snd(static_cast<std::uint32_t>(size), 8000, 8, 1, bytes))}},
                        "DOOR.SND",
                        expected::report("DOOR.raw", static_cast<long>(size), 8000, 8, 1) +
                            expected::cannot_write("DOOR.raw"),
                        {{"DOOR.raw", file(padded(bytes, size).substr(0, at))}})));
    };
    const auto as_nobody = [&](Case c) {
        return needing({Needs::nobody}, under(nobody, std::move(c)));
    };
    const auto limited = [&](Case c) {
        return needing({Needs::size_limit}, under({.file_size_limit = limit}, std::move(c)));
    };
    return {
        as_nobody(refuses("read_only_input_named_as_its_output", {{"DOOR.raw", file(door)}},
                          {"DOOR.raw"}, door_report + expected::is_the_input("DOOR.raw"))),
        // The name is followed to what it names, as opening it would be.
        as_nobody(refuses("read_only_input_reached_through_an_output_link",
                          {{"DOOR.SND", file(door)}, {"DOOR.raw", symlink("DOOR.SND")}},
                          {"DOOR.SND"}, door_report + expected::is_the_input("DOOR.raw"))),
        // What no identity tells, the bytes do, though the output cannot be written.
        as_nobody(refuses("read_only_copy_of_the_input_as_its_output",
                          {{"DOOR.SND", file(door)}, {"DOOR.raw", file(door)}}, {"DOOR.SND"},
                          door_report + expected::is_the_input("DOOR.raw"))),
        as_nobody(refuses("read_only_output_of_another_file",
                          {{"DOOR.SND", file(door)}, {"DOOR.raw", file("old")}}, {"DOOR.SND"},
                          door_report + expected::cannot_open_output("DOOR.raw"))),
        // Every byte that a write accepted stays, up to the limit exactly.
        limited(fails("file_size_limit_in_padding",
                      {{"DOOR.SND", file(snd(64U << 20U, 8000, 8, 1, "abc"))}}, "DOOR.SND",
                      expected::report("DOOR.raw", 64 << 20, 8000, 8, 1) +
                          expected::cannot_write("DOOR.raw"),
                      {{"DOOR.raw", file(padded("abc", limit))}})),
        limited(fails(
            "file_size_limit_in_data",
            {{"DOOR.SND", file(snd(static_cast<std::uint32_t>(data.size()), 8000, 8, 1, data))}},
            "DOOR.SND",
            expected::report("DOOR.raw", static_cast<long>(data.size()), 8000, 8, 1) +
                expected::cannot_write("DOOR.raw"),
            {{"DOOR.raw", file(data.substr(0, limit))}})),
        // No file the run opens takes the place of a closed standard
        // descriptor, so no message goes into one.
        needing({Needs::posix},
                under({.wrapper = closed_descriptors},
                      refuses("closed_standard_descriptors_input_named_as_its_output",
                              {{"DOOR.raw", file(door)}}, {"DOOR.raw"}, ""))),
        needing({Needs::own_descriptors},
                under({.wrapper = {"sh", "-c", R"(exec "$0" "$@" <&- >&- 2>&-)"}},
                      converts("all_standard_descriptors_closed", {{"DOOR.SND", file(door)}},
                               "DOOR.SND", "", {{"DOOR.raw", file("abcd")}}))),
        in_last_block("file_size_limit_in_the_last_small_block", 5000, 4096, 5000),
        in_last_block("file_size_limit_in_the_last_large_block", (std::size_t{1} << 20U) + 100,
                      std::uint64_t{1} << 20U, (std::size_t{1} << 20U) + 100),
        in_last_block("file_size_limit_in_the_last_block_of_padding", 5000, 4096, 100),
        // The write that meets the limit moves all but a byte, the next none;
        // one taken for whole would leave a byte to write for ever.
        needing(
            {Needs::size_limit},
            under({.wrapper = {"timeout", "-k", "5", "60"}, .file_size_limit = 4999},
                  fails("file_size_limit_one_byte_short",
                        {{"DOOR.SND", file(snd(5000, 8000, 8, 1, pattern(5000, 3)))}}, "DOOR.SND",
                        expected::report("DOOR.raw", 5000, 8000, 8, 1) +
                            expected::cannot_write("DOOR.raw"),
                        {{"DOOR.raw", file(pattern(5000, 3).substr(0, 4999))}}))),
    };
}

// The suite has its own fixture name, so that the prefix Table can serve both here and for Cases
// without the full test names clashing.
class Users : public testing::TestWithParam<Case> {};

TEST_P(Users, MeetWhatIsPromised)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, Users, testing::ValuesIn(user_cases()), row_name<Case>);

// Faults a real disk seldom shows on demand: a preloaded shim in the
// dynamically linked build, the kernel's own injection (strace) in any.
std::vector<Case> fault_cases()
{
    const std::string data = pattern(std::size_t{600} << 10U);
    const std::string input = snd(static_cast<std::uint32_t>(data.size()), 8000, 8, 1, data);
    const std::string input_report =
        expected::report("DOOR.raw", static_cast<long>(data.size()), 8000, 8, 1);
    const std::string small = pattern(20000);
    const std::string small_input = snd(20000, 8000, 8, 1, small);
    const std::string small_report = expected::report("DOOR.raw", 20000, 8000, 8, 1);
    const auto shim = [](std::string setting) {
        return RunSetup{
            .environment = {std::string("LD_PRELOAD=") +
                                (program().fault_shim != nullptr ? program().fault_shim : ""),
                            std::move(setting)}};
    };
    // The report is the first write, the data the second; the output is
    // closed before the input.
    const auto inject = [](const std::string& rule) {
        return RunSetup{.wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", "inject=" + rule}};
    };
    const auto shimmed = [&](std::string setting, Case c) {
        return needing({Needs::fault_shim}, under(shim(std::move(setting)), std::move(c)));
    };
    const auto injected = [&](const std::string& rule, Case c) {
        return needing({Needs::strace}, under(inject(rule), std::move(c)));
    };
    const Tree in = {{"DOOR.SND", file(input)}};
    const Tree small_in = {{"DOOR.SND", file(small_input)}};
    // Moved inside the kernel, 1 MiB a splice into the pipe and one out of
    // it, after the 4096 bytes that came with the header.
    const std::string large = pattern(std::size_t{4} << 20U);
    const Tree large_in = {
        {"DOOR.SND", file(snd(static_cast<std::uint32_t>(large.size()), 8000, 8, 1, large))}};
    const std::string large_report =
        expected::report("DOOR.raw", static_cast<long>(large.size()), 8000, 8, 1);
    const std::string surplus = pattern(100);
    return {
        shimmed("BELVIKO_FAIL_READ_AFTER=10", refuses("shim_read_fails_in_header", in, {"DOOR.SND"},
                                                      expected::cannot_read_header("DOOR.SND"))),
        shimmed("BELVIKO_FAIL_READ_AFTER=" + std::to_string(block + 1000),
                fails("shim_read_fails_in_data", in, "DOOR.SND",
                      input_report + expected::cannot_read("DOOR.SND"),
                      {{"DOOR.raw", file(data.substr(0, block + 1000 - snd_header_size))}})),
        // Where the kernel cannot move the bytes, they go the ordinary way, all of them.
        shimmed("BELVIKO_NO_SPLICE=in", converts("shim_no_splice_in", in, "DOOR.SND", input_report,
                                                 {{"DOOR.raw", file(data)}})),
        shimmed("BELVIKO_NO_SPLICE=out", converts("shim_no_splice_out", in, "DOOR.SND",
                                                  input_report, {{"DOOR.raw", file(data)}})),
        shimmed("BELVIKO_FAIL_CLOSE=1",
                fails("shim_close_of_output_fails", {{"DOOR.SND", file(door)}}, "DOOR.SND",
                      door_report + expected::cannot_write("DOOR.raw"),
                      {{"DOOR.raw", file("abcd")}})),
        // The 50 declared bytes come with the header; what lies past them
        // is never needed, and its read failing changes nothing.
        shimmed("BELVIKO_FAIL_READ_AFTER=" + std::to_string(snd_header_size + 50),
                converts("shim_read_fails_past_the_declared_data",
                         {{"DOOR.SND", file(snd(50, 8000, 8, 1, surplus))}}, "DOOR.SND",
                         expected::report("DOOR.raw", 50, 8000, 8, 1),
                         {{"DOOR.raw", file(surplus.substr(0, 50))}})),
        injected("read:error=EIO:when=1",
                 refuses("injected_read_error_in_header", small_in, {"DOOR.SND"},
                         expected::cannot_read_header("DOOR.SND"))),
        // The second read is the older output's: bytes that cannot be read
        // cannot tell it from the input, so it is neither cut nor written.
        injected("read:error=EIO:when=2",
                 refuses("injected_read_error_in_the_older_output",
                         {{"DOOR.SND", file(small_input)}, {"DOOR.raw", file("old bytes")}},
                         {"DOOR.SND"}, small_report + expected::cannot_open_output("DOOR.raw"))),
        injected("write:error=ENOSPC:when=2",
                 fails("injected_full_disk", small_in, "DOOR.SND",
                       small_report + expected::cannot_write("DOOR.raw"),
                       {{"DOOR.raw", file("")}})),
        // A write that takes nothing is a failed one, not one to make again.
        injected("write:retval=0:when=2", fails("injected_write_of_nothing", small_in, "DOOR.SND",
                                                small_report + expected::cannot_write("DOOR.raw"),
                                                {{"DOOR.raw", file("")}})),
        injected("read:error=EINTR:when=1",
                 converts("injected_interrupted_read_retried", small_in, "DOOR.SND", small_report,
                          {{"DOOR.raw", file(small)}})),
        // A lock that cannot be had for another reason than another
        // program's is no wait.
        injected("flock:error=ENOLCK:when=1",
                 converts("injected_lock_error_makes_no_wait", small_in, "DOOR.SND", small_report,
                          {{"DOOR.raw", file(small)}})),
        // An older output whose cut fails is left whole, nothing written
        // (32-bit hosts cut with ftruncate64).
        injected("/^ftruncate(64)?$:error=EIO:when=1",
                 refuses("injected_cut_fails",
                         {{"DOOR.SND", file(small_input)}, {"DOOR.raw", file(pattern(30000, 9))}},
                         {"DOOR.SND"}, small_report + expected::cannot_open_output("DOOR.raw"))),
        // Only a file system that takes no splice sends the bytes the
        // ordinary way: an error is a failed read...
        injected("splice:error=EIO:when=1", fails("injected_splice_error", large_in, "DOOR.SND",
                                                  large_report + expected::cannot_read("DOOR.SND"),
                                                  {{"DOOR.raw", file(large.substr(0, 4096))}})),
        // ...and an output that takes none part-way gets what the pipe holds,
        // then the rest the ordinary way,
        injected("splice:error=EINVAL:when=4",
                 converts("injected_splice_refused_part_way", large_in, "DOOR.SND", large_report,
                          {{"DOOR.raw", file(large)}})),
        // where a failed write is still a failed write.
        needing({Needs::strace},
                under({.wrapper = {"strace", "-qq", "-o", "/dev/null", "-e",
                                   "inject=splice:error=EINVAL:when=2", "-e",
                                   "inject=write:error=ENOSPC:when=3"}},
                      fails("injected_full_disk_after_a_refused_splice", large_in, "DOOR.SND",
                            large_report + expected::cannot_write("DOOR.raw"),
                            {{"DOOR.raw", file(large.substr(0, 4096))}}))),
        injected("write:error=EINTR:when=2",
                 converts("injected_interrupted_write_retried", small_in, "DOOR.SND", small_report,
                          {{"DOOR.raw", file(small)}})),
        // The input's pages gone from under the pipe (a cut): a failed read,
        // and the output keeps what was written before, the 4096 bytes of
        // data that came with the header.
        injected("splice:error=ENODATA:when=2",
                 fails("injected_splice_finds_the_input_cut", in, "DOOR.SND",
                       input_report + expected::cannot_read("DOOR.SND"),
                       {{"DOOR.raw", file(data.substr(0, 4096))}})),
        injected("close:error=EIO:when=1", fails("injected_close_error", small_in, "DOOR.SND",
                                                 small_report + expected::cannot_write("DOOR.raw"),
                                                 {{"DOOR.raw", file(small)}})),
    };
}

class Faults : public testing::TestWithParam<Case> {};

TEST_P(Faults, AreReported)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Injected, Faults, testing::ValuesIn(fault_cases()), row_name<Case>);

// Devices that Windows and DOS find in every folder and under any
// extension: never read or written as files.
constexpr std::array<const char*, 6> devices = {"NUL", "CON", "AUX", "PRN", "COM1", "LPT1"};

// What only Windows and DOS make of a name: devices, and on DOS the many
// spellings of one file.
std::vector<Case> device_and_spelling_cases()
{
    // Six devices with two rows each and seven spellings make 19 rows on every host; what each row
    // needs decides where it applies.
    std::vector<Case> table;
    // A std::string by value, because the array holds C strings and two of those cannot be joined
    // with +.
    for (const std::string device : devices) {
        // The folder is empty before and must be so afterwards: the name alone, such as NUL.SND,
        // has to be refused.
        Case input = refuses("input_" + device, {}, {device + ".SND"},
                             expected::cannot_open_input(device + ".SND"));
        table.push_back(needing({Needs::devices}, input));
        // The naming rule cuts at the folder's dot and lands on the device.
        const std::string folder = device + ".d";
        // For NUL the input is NUL.d/DOOR. Its last dot is the folder's, so the output becomes
        // NUL.raw in the current folder. The input itself is an ordinary file, which is why the
        // report comes before the refusal.
        Case output =
            refuses("output_" + device, {{folder, directory()}, {folder + "/DOOR", file(door)}},
                    {folder + "/DOOR"},
                    expected::report(device + ".raw", 4, 11025, 8, 1) +
                        expected::cannot_open_output(device + ".raw"));
        // This row has one need more than the input row, because the host must first let a folder
        // such as NUL.d be made.
        table.push_back(needing({Needs::devices, Needs::device_folders}, output));
    }
    // DOS resolves case, ".\", drives, "..", and names past 8.3 to one file.
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {"lower_case", "door.raw"},
        {"dot_folder", "./DOOR.RAW"},
        {"drive", "C:DOOR.RAW"},
        {"drive_and_root", "C:/DOOR.RAW"},
        {"up_from_a_folder", "SUB/../DOOR.RAW"},
        {"extension_past_three", "DOOR.RAWS"},
        {"name_past_eight", "DOORBELLS.RAW"},
    };
    for (const auto& [name, spelling] : spellings) {
        // Repeats the program's naming rule. The search runs from the end because "./DOOR.RAW" and
        // "SUB/../DOOR.RAW" have earlier dots; the latter gives "SUB/../DOOR.raw". Every spelling
        // in the list has a dot, so the search always finds one.
        const std::string output = spelling.substr(0, spelling.rfind('.')) + ".raw";
        // DOS keeps eight letters of a name and three of an extension: DOORBELLS.RAW is stored as
        // DOORBELL.RAW, and DOOR.RAWS as DOOR.RAW like the rest.
        const std::string on_disk = name == "name_past_eight" ? "DOORBELL.RAW" : "DOOR.RAW";
        // The messages must show the path as it was typed with the new extension, for example
        // DOORBELLS.raw, although the comparison has to see through the spelling. SUB is made for
        // every row but matters just to the one that passes through it.
        Case c = refuses("input_spelled_" + name, {{on_disk, file(door)}, {"SUB", directory()}},
                         {spelling},
                         expected::report(output, 4, 11025, 8, 1) + expected::is_the_input(output));
        table.push_back(needing({Needs::dos_names}, c));
    }
    return table;
}

// Holds the rows on what a name stands for, apart from the tables on content and faults.
class Names : public testing::TestWithParam<Case> {};

TEST_P(Names, AreNeverFilesOfAnotherKind)
{
    check(GetParam());
}

// The table is the same on all hosts, so a row that does not apply to one is still listed there
// under its name.
INSTANTIATE_TEST_SUITE_P(Hosts, Names, testing::ValuesIn(device_and_spelling_cases()),
                         row_name<Case>);

} // namespace
} // namespace belviko::test
