// Values written as text: numbers read back exactly from the fewest
// digits, and shell words read back unchanged by real shells.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "settings/settings_source.h"
#include "same_bits.h"
#include "settings/value_text.h"

namespace {

using namespace tavrin::host;


// Demands that the whole text is consumed, so trailing characters fail the test as much as an
// unparsable text does. The NaN start value stays in place when parsing fails, so a caller's
// comparison with a real number fails too.
double read_back(const std::string& text) {
    double v = std::numeric_limits<double>::quiet_NaN();
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
    return v;
}

// Digits of the significand that carry value: without the sign, the point,
// leading zeros and trailing zeros ("100000" has one).
int significant_digits(const std::string& text) {
    // Cutting at 'e' keeps exponent digits out of the count; without an 'e', substr takes the
    // whole text. "0.00120" gives "000120", where the first and last nonzero digits sit at 3 and
    // 4, so the result is 2.
    std::string digits;
    for (char ch : text.substr(0, text.find('e')))
        if (ch >= '0' && ch <= '9') digits += ch;
    const size_t first = digits.find_first_not_of('0');
    // Zero has no nonzero digit but still needs one to be written.
    if (first == std::string::npos) return 1;
    return static_cast<int>(digits.find_last_not_of('0') - first + 1);
}

TEST(NumberText, ReadsBackExactlyFromTheFewestDigits) {
    // Neighbours of short decimals from nextafter need many digits, and -0.0 shows a lost sign
    // only because the comparison is by bits. 9007199254740993 is 2^53 + 1, which a double cannot
    // hold, so the value under test is 9007199254740992.
    const double values[] = {0.0, -0.0, 0.1, -0.8, 1.0 / 3.0, 2.0 / 3.0, 1e21, 1e-300, 5e-324, DBL_MIN,
                             DBL_MAX, -0.743643887037151, 0.131825904205330, 6e-8, std::nextafter(0.1, 1.0),
                             std::nextafter(-0.8, 0.0), 9007199254740993.0, 3.5, -2.0, 1e16, 123456.789e-20};
    for (double v : values) {
        const std::string text = number_text(v);
        SCOPED_TRACE(text);
        EXPECT_TRUE(same_bits(read_back(text), v));
        // One digit fewer never reads back: the text is as short as it can be.
        const int digits = significant_digits(text);
        // A single digit cannot be shortened. This also leaves out both zeros, so comparing with
        // == below never has to tell them apart.
        if (digits > 1) {
            char shorter[400];
            // %g rounds to the given count of significant digits. DBL_MAX at 16 digits rounds up
            // to 1.797693134862316e+308, which is out of range, so a parse error also counts as
            // not reading back.
            std::snprintf(shorter, sizeof shorter, "%.*g", digits - 1, v);
            double again = 0.0;
            const auto [end, ec] = std::from_chars(shorter, shorter + std::strlen(shorter), again);
            EXPECT_FALSE(ec == std::errc() && again == v) << shorter;
        }
    }
}

TEST(NumberText, WritesWhatAPersonWould) {
    // The shorter notation wins: 100000 takes six characters and "1e+05" five, while 123456 has no
    // shorter exponent form.
    const std::pair<double, const char*> cases[] = {
        {-0.8, "-0.8"}, {0.1, "0.1"}, {-0.0, "-0"}, {3.5, "3.5"}, {1e21, "1e+21"}, {5e-324, "5e-324"},
        {1e-5, "1e-05"}, {100000.0, "1e+05"}, {123456.0, "123456"}, {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(number_text(v), text);
}

// The settings read the texts back to the very view and constant.
TEST(NumberText, TheSettingsReadItBack) {
    // These values expose rounding on the way through the settings: 2^-40 is about 9e-13, which
    // six-digit output would drop from the last one.
    const View v{-0.80000000000000004, std::nextafter(0.156, 1.0), 1.0 / 3.0, 0.5 + 0x1p-40};
    const RenderSettings s = resolve_settings(SettingsSource{
        kCommandLine,
        {{"family", "julia"}, {"c", pair_text(1.0 / 7.0, -1e-300)}, {"bounds", bounds_text(v)}, {"size", size_text(7, 5)}}});
    EXPECT_TRUE(same_bits(s.c_re, 1.0 / 7.0) && same_bits(s.c_im, -1e-300));
    EXPECT_TRUE(same_bits(s.view.x_min, v.x_min) && same_bits(s.view.y_min, v.y_min) &&
                same_bits(s.view.x_max, v.x_max) && same_bits(s.view.y_max, v.y_max));
    EXPECT_EQ(s.width, 7);
    EXPECT_EQ(s.height, 5);
    EXPECT_EQ(range_text(kThreads), "1 to 1024");
}

// What `shell -c 'printf "%s\0" WORDS'` prints, split at the NULs.
std::vector<std::string> words_through(const std::string& shell, const std::vector<std::string>& words) {
    // The shell's printf receives backslash-zero and turns it into a NUL, reusing the format for
    // each word. An argument can't contain a NUL, whereas a newline separator would split "a\nb".
    std::string line = "printf '%s\\0'";
    for (const std::string& w : words) {
        line += ' ';
        line += shell_word(w);
    }
    // Words are quoted twice: the shell started by popen undoes the outer quoting of the whole
    // line, then the tested shell undoes the quoting of each word.
    std::FILE* p = popen((shell + " -c " + shell_word(line)).c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return {};
    std::string out;
    char buffer[4096];
    // The length is passed because the output contains NULs.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(p), 0);
    std::vector<std::string> back;
    for (size_t at = 0; at < out.size();) {
        // Resuming just past each NUL keeps empty words: "a\0\0b\0" splits into "a", "" and "b".
        const size_t end = out.find('\0', at);
        back.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return back;
}

TEST(ShellWord, EveryWordComesBackUnchangedFromRealShells) {
    const std::vector<std::string> words = {
        "", "plain", "-0.8,0.156", "--bounds", "1e+21", "a b", "it's", "''", "\"", "\\", "\\n", "$HOME",
        "${HOME}", "`id`", "$(id)", "*", "?", "[ab]", "~", "~root", "!", "!!", "a\nb", "\t", "²",
        "((z²+c)-(x*y))", "((z*z)+c)", "@", "%", "100%", "=x", "x=y", "#", "a#b", ";", "&", "|", "<", ">",
        "{a,b}", "a,b", "^", "\x01", "é", " ", "'\\''",
    };
    for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/dash", "/usr/bin/zsh"}) {
        // Shells that aren't installed are skipped, so the test runs on machines with only some of
        // them.
        if (access(shell, X_OK) != 0) continue;
        SCOPED_TRACE(shell);
        EXPECT_EQ(words_through(shell, words), words);
    }
}

TEST(ShellWord, LeavesPlainWordsAsTheyAre) {
    // An empty word needs quotes or it would vanish from the command line. A leading '=' is quoted
    // because zsh expands it to a command's path, while "x=y" stays bare. A single quote can't
    // appear inside single quotes, so "it's" closes them, adds an escaped quote and opens them
    // again.
    const std::pair<const char*, const char*> cases[] = {
        {"-0.8,0.156", "-0.8,0.156"}, {"1024x768", "1024x768"}, {"x=y", "x=y"}, {"a@b%c", "a@b%c"},
        {"/tmp/a_b:c+d.png", "/tmp/a_b:c+d.png"}, {"", "''"}, {"=x", "'=x'"}, {"a b", "'a b'"},
        {"it's", "'it'\\''s'"}, {"(z²+c)", "'(z²+c)'"},
    };
    for (const auto& [word, shown] : cases) EXPECT_EQ(shell_word(word), shown);
}

}  // namespace
