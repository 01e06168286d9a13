// The program's commands as a person meets them: the version, a mistyped
// command, `tavrin info` and the help texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_runner.h"
#include "settings/value_parsing.h"

namespace {

using Args = std::vector<std::string>;

// Opened in binary mode so the bytes land unchanged. The ASSERT needs a function that returns
// void, and on failure it leaves only this helper, not the calling test.
void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The words of a `tavrin render ...` line as the shell would split it:
// plain words and single-quoted ones with '\'' inside.
Args shell_words(const std::string& line) {
    // Pieces that touch join into one word: 'it'\''s' adds it from the first quotes, a quote mark
    // from the backslash, then s, giving it's. The line must close each quote it opens.
    Args words;
    std::string word;
    // Kept apart from word being empty, so that '' still counts as a word, an empty one.
    bool in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch == '\'') {
            const size_t end = line.find('\'', i + 1);
            word += line.substr(i + 1, end - i - 1);
            // Lands on the closing quote, and the loop's own increment steps past it. The quoted
            // span is taken whole, so spaces and backslashes inside it stay plain text.
            i = end;
            in_word = true;
        } else if (ch == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (ch == ' ' || ch == '\n') {
            // Runs of spaces and the newline at the end of the line add no empty words.
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += ch;
            in_word = true;
        }
    }
    // The last word has no separator after it when the line ends without a newline.
    if (in_word) words.push_back(word);
    return words;
}

TEST(Commands, VersionPrintsTheVersion) {
    const ProgramRun run = run_tavrin({"--version"});
    EXPECT_EQ(run.status, 0);
    // rfind from position 0 can match only at the start, so this asks whether the output begins
    // with the word.
    EXPECT_EQ(run.out.rfind("tavrin ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find('.'), std::string::npos) << run.out;
}

TEST(Commands, UnknownOrMissingCommandListsTheCommands) {
    // The empty Args is the program run with no command at all; it must list the commands too, but
    // has no word to quote back.
    for (const Args& args : {Args{"bogus"}, Args{"bogus", "--size", "8x8"}, Args{}}) {
        const ProgramRun run = run_tavrin(args);
        EXPECT_EQ(run.status, 2);
        for (const char* command : {"render", "list", "bench", "info"})
            EXPECT_NE(run.err.find(command), std::string::npos) << command << ": " << run.err;
        if (!args.empty()) {
            EXPECT_NE(run.err.find("'bogus' is not a command"), std::string::npos) << run.err;
        }
    }
}

TEST(Commands, InfoPrintsTheLineThatRendersThePictureAgain) {
    ScratchDir dir;
    // Values that are easily lost when written out and read again: a negative zero, a negative
    // power that looks like a flag, a two-byte square sign, and a preset with some settings
    // changed.
    const Args pictures[] = {
        {"--family", "julia", "--c", "-0.1,-0", "--center", "0.1,0.2", "--zoom", "3", "--shift-odd", "8"},
        {"--formula", "((z²+c)-(n*x))", "--mode", "julia", "--power", "-3", "--c", "0.1,0.3", "--supersample", "2"},
        {"--preset", "dragon-lace", "--period", "9", "--tile", "7"},
    };
    for (const Args& flags : pictures) {
        Args render{"render", "--size", "36x20", "-q", "-o", dir.file("a.png")};
        render.insert(render.end(), flags.begin(), flags.end());
        ASSERT_EQ(run_tavrin(render).status, 0);
        const ProgramRun info = run_tavrin({"info", dir.file("a.png")});
        ASSERT_EQ(info.status, 0) << info.err;
        Args again = shell_words(info.out);
        // Checked fatally, since the next lines read and erase the first word.
        ASSERT_GE(again.size(), 2u);
        EXPECT_EQ(again[0], "tavrin");
        // run_tavrin takes the arguments without the program's name, so the printed one comes off.
        again.erase(again.begin());
        // A flag given twice is refused, so the rerun succeeds only if the printed line holds
        // neither -q nor -o itself.
        again.insert(again.end(), {"-q", "-o", dir.file("b.png")});
        const ProgramRun rerun = run_tavrin(again);
        ASSERT_EQ(rerun.status, 0) << info.out << rerun.err;
        // Whole files are compared, not only pixels. EXPECT_TRUE around == keeps a mismatch from
        // printing the bytes of both pictures.
        EXPECT_TRUE(read_file(dir.file("a.png")) == read_file(dir.file("b.png"))) << info.out;

        // As JSON: a params file that renders the same bytes.
        const ProgramRun json = run_tavrin({"info", "--json", dir.file("a.png")});
        ASSERT_EQ(json.status, 0) << json.err;
        // The printed JSON goes to the file untouched, so it must be a valid params file just as
        // it stands.
        write_file(dir.file("a.json"), json.out);
        ASSERT_EQ(run_tavrin({"render", "--params", dir.file("a.json"), "-q", "-o", dir.file("c.png")}).status, 0);
        EXPECT_TRUE(read_file(dir.file("a.png")) == read_file(dir.file("c.png"))) << json.out;
    }
}

TEST(Commands, InfoRefusesWhatIsNoPictureOfTavrin) {
    ScratchDir dir;
    write_file(dir.file("plain.txt"), "not a picture");
    // A folder whose name ends in .png shows that the name alone does not make a picture, and that
    // a folder gets a message of its own.
    std::filesystem::create_directory(dir.file("folder.png"));
    for (const auto& [path, message] : std::vector<std::pair<std::string, std::string>>{
             {dir.file("missing.png"), "No such file or directory"},
             {dir.file("plain.txt"), "is not a PNG file"},
             {dir.file("folder.png"), "info: '" + dir.file("folder.png") + "' is a folder; give a PNG file"}}) {
        const ProgramRun run = run_tavrin({"info", path});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("info: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        // Errors go to standard error alone, so a script that reads the output never takes a
        // message for a render line.
        EXPECT_EQ(run.out, "");
    }
}

// Words that no flag takes are refused before the command runs (nothing
// rendered, listed, measured or served), each named, with what the command
// takes; a word that looks like a flag is an unknown flag, refused as CLI11
// words it in every command, before the words that may be its value.
TEST(Commands, ExtraWordsAreRefusedSayingWhatTheCommandTakes) {
    ScratchDir dir;
    ASSERT_EQ(run_tavrin({"render", "--size", "8x8", "-q", "-o", dir.file("a.png")}).status, 0);
    // b.png is a real picture, so its refusal below can only come from its being one word too
    // many.
    ASSERT_EQ(run_tavrin({"render", "--size", "8x8", "-q", "-o", dir.file("b.png")}).status, 0);
    // The tails end in a newline, so each comparison also proves that nothing else follows on that
    // line.
    const std::string info = "; info takes one picture (run it once for each)\n";
    const std::string render = "; render takes flags only (the picture's name goes after -o)\n";
    // No command is named here, unlike in the messages for extra words.
    const std::string unknown = "tavrin: The following argument was not expected: ";
    // With five names after info the first is the picture and four are extra: three are quoted, a
    // repeated a.png among them, and dots stand for the rest. The missing.png case shows that
    // words are counted before files are looked for.
    const std::vector<std::pair<Args, std::string>> cases{
        {{"info", "a.png", "b.png"}, "tavrin: info: 'b.png' is an extra argument" + info},
        {{"info", "--json", "a.png", "b.png"}, "tavrin: info: 'b.png' is an extra argument" + info},
        {{"info", "a.png", "b.png", "--json"}, "tavrin: info: 'b.png' is an extra argument" + info},
        {{"info", "a.png", "missing.png"}, "tavrin: info: 'missing.png' is an extra argument" + info},
        {{"info", "a.png", "b\x01.png"}, "tavrin: info: 'b\\x01.png' is an extra argument" + info},
        {{"info", "a.png", "b.png", "a.png", "c.png", "d.png"},
         "tavrin: info: 'b.png', 'a.png', 'c.png', ... are 4 extra arguments" + info},
        // "--" marks what follows as words, wherever it stands.
        {{"info", "a.png", "--", "b.png"}, "tavrin: info: 'b.png' is an extra argument" + info},
        {{"info", "--", "a.png", "b.png"}, "tavrin: info: 'b.png' is an extra argument" + info},
        {{"info", "a.png", "--bogus"}, unknown + "--bogus\n"},
        {{"render", "extra"}, "tavrin: render: 'extra' is an extra argument" + render},
        {{"render", "--size", "8x8", "new.png", "-q"}, "tavrin: render: 'new.png' is an extra argument" + render},
        {{"render", "-o", "new.png", "--", "x", "y"}, "tavrin: render: 'x', 'y' are 2 extra arguments" + render},
        {{"render", "list"}, "tavrin: render: 'list' is an extra argument" + render},
        {{"render", "-o", "new.png", "8", "--bogus"}, unknown + "--bogus\n"},
        {{"render", "--bogus", "8", "-o", "new.png"}, unknown + "--bogus\n"},
        {{"animate", "--to-view", "0,0,1", "-o", "frames", "extra"},
         "tavrin: animate: 'extra' is an extra argument; animate takes flags only (the frames' folder goes after "
         "-o)\n"},
        {{"list", "extra"}, "tavrin: list: 'extra' is an extra argument; list takes no arguments\n"},
        {{"list", "--", "x"}, "tavrin: list: 'x' is an extra argument; list takes no arguments\n"},
        {{"bench", "--scene", "julia", "--seconds", "0.01", "mandelbrot"},
         "tavrin: bench: 'mandelbrot' is an extra argument; bench takes flags only (a scene's name goes after "
         "--scene)\n"},
        {{"serve", "--port", "0", "extra"},
         "tavrin: serve: 'extra' is an extra argument; serve takes flags only (see 'tavrin serve --help')\n"},
    };
    for (const auto& [args, message] : cases) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        SCOPED_TRACE(line);
        Launch launch;
        // The cases name files without a folder, so the program must start in the scratch
        // directory to find a.png and to leave any output where the checks look.
        launch.cwd = dir.path();
        const ProgramRun run = run_tavrin(args, launch);
        EXPECT_EQ(run.status, 2) << run.err;
        // Only the front of the output is compared, which leaves room for further lines; EXPECT_EQ
        // shows both texts when they differ.
        EXPECT_EQ(run.err.substr(0, message.size()), message);
        EXPECT_EQ(run.out, "");
        // Several cases name new.png or frames as their output, so its absence shows that the
        // refusal came before any rendering.
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.png")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("frames")));
    }
}

// A flag given twice, by any spelling, is refused by name with its values
// before anything runs. Where the last value alone would fail otherwise or
// run for long, a repeat let through shows in the message.
TEST(Commands, FlagGivenTwiceIsRefusedByName) {
    struct Repeat {
        Args args;  // "@/" stands for the scratch directory, also the working one
        // What follows "tavrin: " on the line. It may stop before the closing advice, which is
        // looked for separately in each case.
        std::string message;
    };
    // Both spellings of a flag count as one and are named together, as in '-o/--output'. Equal
    // values are still a repeat, three uses are counted as 3 times, and a flag that takes no value
    // is named without any.
    const std::vector<Repeat> cases{
        {{"render", "--size", "10x10", "--size", "20x20", "-o", "@/x.png"},
         "'--size' is given twice ('10x10', then '20x20'); give it once"},
        {{"render", "--iterations", "50", "--iterations=60"}, "'--iterations' is given twice ('50', then '60')"},
        {{"render", "-o", "@/a.png", "--output", "@/b.png"},
         "'-o/--output' is given twice ('@/a.png', then '@/b.png')"},
        {{"render", "-o", "@/a.png", "-o", "@/a.png"}, "'-o/--output' is given twice ('@/a.png', then '@/a.png')"},
        {{"render", "-q", "--quiet"}, "'-q/--quiet' is given twice; give it once"},
        {{"render", "--tile", "8", "--tile", "9", "--tile", "10"}, "'--tile' is given 3 times ('8', '9', then '10')"},
        // The first flag that repeats, as typed; before any other fault.
        {{"render", "--zoom", "2", "--size", "8x8", "--zoom", "3", "--size", "9x9"}, "'--zoom' is given twice"},
        {{"render", "--format", "ppm", "--format", "gif", "-o", "@/x.ppm"},
         "'--format' is given twice ('ppm', then 'gif')"},
        {{"render", "--size", "8x8", "--frobnicate", "--size", "9x9"}, "'--size' is given twice"},
        {{"render", "--from", "@/a.png", "--from", "@/b.png"}, "'--from' is given twice"},
        {{"animate", "--to-view", "--zoom 2", "--to-view", "--zoom 3", "--frames", "2", "-o", "@/f"},
         "'--to-view' is given twice ('--zoom 2', then '--zoom 3')"},
        {{"animate", "--to-view", "--zoom 2", "--frames", "2", "--frames", "1", "-o", "@/f"},
         "'--frames' is given twice ('2', then '1')"},
        {{"animate", "--to-view", "--zoom 2", "--frames", "2", "--ease", "--ease", "--size", "0x0", "-o", "@/f"},
         "'--ease' is given twice; give it once"},
        {{"serve", "--port", "0", "--port", "70000"}, "'--port' is given twice ('0', then '70000')"},
        {{"bench", "--json", "--json", "--threads", "0"}, "'--json' is given twice; give it once"},
        {{"bench", "--seconds", "0.1", "--seconds", "99", "--threads", "0"},
         "'--seconds' is given twice ('0.1', then '99')"},
        {{"info", "@/a.png", "--json", "--json"}, "'--json' is given twice; give it once"},
    };
    for (const Repeat& c : cases) {
        // A fresh directory for each case, so that the check for no entries at the end speaks of
        // this run alone.
        ScratchDir dir;
        const auto at = [&](std::string text) {
            // Only the @ is replaced and its slash stays, so @/a.png becomes the directory
            // followed by /a.png. The search goes on behind the inserted path and never reads it
            // again.
            for (size_t p = text.find("@/"); p != std::string::npos; p = text.find("@/", p + dir.path().size()))
                text.replace(p, 1, dir.path());
            return text;
        };
        Args args;
        for (const std::string& a : c.args) args.push_back(at(a));
        Launch launch;
        launch.cwd = dir.path();
        const ProgramRun run = run_tavrin(args, launch);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(run.status, 2) << run.err;
        const std::string message = at(c.message);
        EXPECT_EQ(run.err.rfind("tavrin: " + message, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("; give it once\n"), std::string::npos) << run.err;
        // The first newline must also be the last character, which holds only for a message of a
        // single line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(dir.entries().empty());
    }
}

// Flags that collect a list repeat; asking for help or the version twice
// still asks.
TEST(Commands, ListsAndQuestionsMayRepeat) {
    // The smallest picture of the bench's: the repetition is what is tested.
    const ProgramRun bench = run_tavrin({"bench", "--scene", "mandelbrot", "--scene", "default", "--seconds",
                                         "0.01", "--threads", "1", "--json"});
    ASSERT_EQ(bench.status, 0) << bench.err;
    const nlohmann::json figures = nlohmann::json::parse(bench.out);
    // The two --scene values are both kept but sorted by kind: mandelbrot is a scene and default a
    // picture, so each list holds one. Had the last value won, scenes would not have its entry.
    ASSERT_EQ(figures.at("scenes").size(), 1u) << bench.out;
    // The at() calls above have proved the key is there; operator[] on a const object must not be
    // asked for a missing one.
    EXPECT_EQ(figures["scenes"][0].at("name"), "mandelbrot");
    ASSERT_EQ(figures.at("pictures").size(), 1u) << bench.out;
    EXPECT_EQ(figures["pictures"][0].at("name"), "default");
    // Chosen scenes leave out the figures nobody named.
    EXPECT_FALSE(figures.contains("scaling")) << bench.out;
    // The two figures left out differ in form: scaling has no key at all, while cycle_check stays
    // as an empty value.
    EXPECT_TRUE(figures.at("cycle_check").empty()) << bench.out;

    // Short and long spellings are mixed, because they are one flag and would otherwise count as
    // given twice.
    for (const Args& args : {Args{"render", "-h", "--help"}, Args{"list", "--help", "--help"},
                             Args{"bench", "--help", "-h"}, Args{"--help", "--help"}}) {
        const ProgramRun run = run_tavrin(args);
        EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
        EXPECT_NE(run.out.find("Usage: tavrin"), std::string::npos) << args[0] << ": " << run.out;
    }
    const ProgramRun version = run_tavrin({"--version", "--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.rfind("tavrin ", 0), 0u) << version.out;
}

// Whatever a command prints on standard output, a write that fails there
// (a full disk: /dev/full) fails the command with the reason, as writing a
// picture there does.
TEST(Commands, AFailedWriteOnStandardOutputFailsTheCommand) {
    ScratchDir dir;
    // Rendered with ordinary output, so the info cases have a whole picture to read and can fail
    // only in writing.
    ASSERT_EQ(run_tavrin({"render", "--size", "8x8", "-q", "-o", dir.file("a.png")}).status, 0);
    // Covers text, JSON, help and version output, the summaries after a picture or frames, and a
    // picture sent to standard output itself.
    const std::vector<Args> cases{
        {"list"},
        {"info", dir.file("a.png")},
        {"info", "--json", dir.file("a.png")},
        {"bench", "--scene", "julia", "--seconds", "0.01", "--threads", "1", "--json"},
        {"--help"},
        {"render", "--help"},
        {"--version"},
        // The picture is whole; its summary is what could not be written.
        {"render", "--size", "8x8", "-o", dir.file("b.png")},
        {"animate", "--to-view", "--zoom 2", "--size", "8x8", "--frames", "2", "-o", dir.file("frames")},
        {"render", "--size", "8x8", "-o", "-"},
    };
    for (const Args& args : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        // The device opens like any file and fails each write with "no space left", so the error
        // appears only once the command writes or flushes. A descriptor below 0 must not reach the
        // launch, hence the ASSERT.
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        Launch launch;
        launch.stdout_fd = full;
        const ProgramRun run = run_tavrin(args, launch);
        close(full);
        // Status 1 is for a command that was understood but failed in its work; the refused
        // command lines in the other tests give 2.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("tavrin: cannot write standard output: No space left on device"), std::string::npos)
            << run.err;
    }
}

// A value the program quotes back (a flag it does not know, a value CLI11
// or a command checks) is a short printable excerpt, whatever it holds:
// control bytes, bytes that are not UTF-8, 128 KiB.
TEST(Commands, ValuesInMessagesAreShortPrintableExcerpts) {
    // text is what goes on the command line, and shown is how the message must print it.
    struct Value {
        std::string text, shown;
    };
    // The literals are split because a hex escape takes in every hex digit after it, so "\x01b"
    // would be one character. The 16 bytes held back leave room for the longest prefix, the 7 of
    // "--zoom ", and the closing null.
    const Value values[] = {
        {"a\x01" "b", "a\\x01b"},
        {"a\xff" "b", "a\\xFFb"},
        // 128 KiB, less the room a word of the command line may not have.
        {std::string(128 * 1024 - 16, '7'), std::string(30, '7')},  // then more, cut short
    };
    // V stands for the value, in each place it can be given.
    const std::vector<std::pair<Args, std::string>> places{
        {{"render", "--format", "V"}, "--format: 'V' is not a picture format; allowed: png, ppm"},
        {{"render", "-o", "x.V"}, "-o: cannot tell the format of 'x.V' from its name"},
        {{"render", "--V"}, "The following argument was not expected: --V"},
        {{"render", "--V", "--size=8x8", "--V"}, "The following arguments were not expected: --V --V"},
        {{"bench", "--seconds", "V"}, "--seconds: 'V' is not a finite number above 0"},
        {{"bench", "--scene", "V"}, "--scene: 'V' is not a scene or picture of the bench"},
        {{"animate", "--to-view", "--zoom 2", "--frames", "V"}, "--frames: 'V' is not a whole number"},
        {{"animate", "--to-view", "--zoom 2", "--seconds", "V"}, "--seconds: 'V' is not a finite number above 0"},
        {{"animate", "--to-view", "--zoom 2", "--frames", "3", "--fps", "V"},
         "--fps: 'V' is not a finite number above 0"},
        {{"animate", "--to-view", "--zoom V", "--frames", "3"}, "--to-view: zoom: 'V' is not a finite number"},
        {{"serve", "--port", "V"}, "--port"},
    };
    ScratchDir dir;
    for (const auto& [place, message] : places)
        for (const Value& v : values) {
            // Replaces each V and goes on behind the inserted value, so a value is never searched
            // itself. Any V in the texts above is therefore a placeholder, and no message there
            // may use the letter otherwise.
            const auto put = [&](std::string text, const std::string& value) {
                for (size_t at = text.find('V'); at != std::string::npos; at = text.find('V', at + value.size()))
                    text.replace(at, 1, value);
                return text;
            };
            Args args;
            for (const std::string& a : place) args.push_back(put(a, v.text));
            SCOPED_TRACE(place[0] + " " + place[1] + " with " + v.shown.substr(0, 12));
            Launch launch;
            launch.cwd = dir.path();
            const ProgramRun run = run_tavrin(args, launch);
            // Failure output is cut to 300 characters, as a message that did quote the long value
            // would flood the log.
            EXPECT_EQ(run.status, 2) << run.err.substr(0, 300);
            // A long value: what its excerpt begins with.
            const std::string shown = put(message, v.shown);
            // For the long value only the message up to its first 30 sevens is expected: in
            // "--format: 'V' ..." the V is at 11, so 41 characters. The --port message has no V;
            // npos + 30 wraps round to 29, more than its six characters, so it is kept whole.
            const std::string expected = v.text.size() > 1000 ? shown.substr(0, message.find('V') + v.shown.size()) : shown;
            EXPECT_NE(run.err.find(expected), std::string::npos) << run.err.substr(0, 300);
            // The long value is over 131,000 bytes, so this bound fails if it is quoted whole even
            // once.
            EXPECT_LT(run.err.size(), 1000u);
            std::string text = run.err;
            // The message's own line ends are taken out first, so that the check speaks only of
            // the bytes around them.
            text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
            EXPECT_EQ(tavrin::host::text_fault(text), tavrin::host::TextFault::None) << "raw bytes in the message";
            // The -o case names an output file, and it must not be created when its format cannot
            // be told.
            EXPECT_TRUE(dir.entries().empty());
        }
}

TEST(Commands, HelpSaysWhatTheProgramDoes) {
    const ProgramRun run = run_tavrin({"--help"});
    EXPECT_EQ(run.status, 0);
    // Looks for single phrases rather than the whole text, so the help can be reworded around
    // them.
    for (const char* text : {"Escape-time fractals", "PNG or PPM", "'tavrin COMMAND --help'", "render", "info",
                             "--version"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

TEST(Commands, HelpSaysWhatShiftsAndZoomDo) {
    const ProgramRun run = run_tavrin({"render", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* text : {"6 is a whole turn, the same as 0", "view in force", "010 is ten"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    // A phrase that must not appear: it would contradict the first one above, by which a shift of
    // 6 equals a shift of 0.
    EXPECT_EQ(run.out.find("6 and above) stay black"), std::string::npos);
}

}  // namespace
