// The program's commands as a person meets them: the version, a mistyped
// command, `tavrin info` and the help texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using Args = std::vector<std::string>;

void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The words of a `tavrin render ...` line as the shell would split it:
// plain words and single-quoted ones with '\'' inside.
Args shell_words(const std::string& line) {
    Args words;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch == '\'') {
            const size_t end = line.find('\'', i + 1);
            word += line.substr(i + 1, end - i - 1);
            i = end;
            in_word = true;
        } else if (ch == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (ch == ' ' || ch == '\n') {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += ch;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

TEST(Commands, VersionPrintsTheVersion) {
    const ProgramRun run = run_tavrin({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("tavrin ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find('.'), std::string::npos) << run.out;
}

TEST(Commands, UnknownOrMissingCommandListsTheCommands) {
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
        ASSERT_GE(again.size(), 2u);
        EXPECT_EQ(again[0], "tavrin");
        again.erase(again.begin());
        again.insert(again.end(), {"-q", "-o", dir.file("b.png")});
        const ProgramRun rerun = run_tavrin(again);
        ASSERT_EQ(rerun.status, 0) << info.out << rerun.err;
        EXPECT_TRUE(read_file(dir.file("a.png")) == read_file(dir.file("b.png"))) << info.out;

        // As JSON: a params file that renders the same bytes.
        const ProgramRun json = run_tavrin({"info", "--json", dir.file("a.png")});
        ASSERT_EQ(json.status, 0) << json.err;
        write_file(dir.file("a.json"), json.out);
        ASSERT_EQ(run_tavrin({"render", "--params", dir.file("a.json"), "-q", "-o", dir.file("c.png")}).status, 0);
        EXPECT_TRUE(read_file(dir.file("a.png")) == read_file(dir.file("c.png"))) << json.out;
    }
}

TEST(Commands, InfoRefusesWhatIsNoPictureOfTavrin) {
    ScratchDir dir;
    write_file(dir.file("plain.txt"), "not a picture");
    for (const auto& [path, message] :
         std::vector<std::pair<std::string, std::string>>{{dir.file("missing.png"), "No such file or directory"},
                                                          {dir.file("plain.txt"), "is not a PNG file"}}) {
        const ProgramRun run = run_tavrin({"info", path});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("info: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(Commands, HelpSaysWhatTheProgramDoes) {
    const ProgramRun run = run_tavrin({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* text : {"Escape-time fractals", "PNG or PPM", "'tavrin COMMAND --help'", "render", "info",
                             "--version"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

TEST(Commands, HelpSaysWhatShiftsAndZoomDo) {
    const ProgramRun run = run_tavrin({"render", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* text : {"6 is a whole turn, the same as 0", "view in force", "010 is ten"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    EXPECT_EQ(run.out.find("6 and above) stay black"), std::string::npos);
}

}  // namespace
