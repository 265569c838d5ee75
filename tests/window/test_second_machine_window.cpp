// The real program with a second machine, as a user meets it at the X display:
// File > GB2 > Load rom... links a second game, the window doubles its width and
// shows the two pictures side by side; File > GB2 > Close rom brings back one
// picture in a window of the single width. Every wait has a time limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frontend/program_fixture.h"
#include "window/x_user.h"

namespace fs = std::filesystem;

namespace {

// The synthetic game with a palette of its own: 0xFC leaves every pixel white, 0xFE
// makes every pixel dark grey (neither white nor the black around the picture).
void add_game(const std::string& path, const char* title, u8 bgp) {
    kivo_test::write_file(path, kivo_test::cartridge_image({
        0x3E, bgp,   // LD A,bgp
        0xE0, 0x47,  // LDH (BGP),A
        0x3E, 0x91,  // LD A,0x91
        0xE0, 0x40,  // LDH (LCDC),A: LCD on
        0x18, 0xFE,  // JR -2
    }, title));
}

// The brightness (red, green and blue added) of a screen point.
int brightness(const x_user::screenshot& s, int x, int y) {
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return -1;
    const unsigned char* p = s.at(x, y);
    return p[0] + p[1] + p[2];
}

class SecondMachineWindow : public ::testing::Test {
protected:
    x_user::user user;
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (the CI runs this under xvfb-run)";
        if (!user.usable()) GTEST_SKIP() << "no XTest extension to drive the pointer and the keys with";
        if (!x_user::have_import()) GTEST_SKIP() << "no ImageMagick import to read the screen with";
    }
    static std::string binary() { return (fs::path(KIVO_HEADLESS).parent_path() / "kivo").string(); }
    // Focus follows the pointer: a point of the picture gives the main window the keys.
    void focus(const x_user::window& w) { user.click(w.x + 40, w.y + w.height - 30); }
    // File > GB2 > the item of the access key.
    void gb2_item(const x_user::window& main, unsigned long key) {
        focus(main);
        user.press('f', x_user::key_alt);
        user.press('g');
        user.press(key);
    }
    // The main window once its width is `width`, within the time limit.
    x_user::window wait_for_width(const std::string& title, int width) {
        x_user::window w;
        for (int waited = 0; waited < 10000; waited += 100) {
            w = user.find(title);
            if (w.found() && w.width == width) break;
            user.pause(100);
        }
        return w;
    }
    // The brightness in the middle of the picture of each half of a window's client
    // area (which ends at the window's bottom edge), once the games have run a while
    // in the window that has the keys (the emulation pauses in one that has not).
    std::vector<int> halves(const std::string& folder, const x_user::window& w, int halves_count) {
        focus(w);
        user.move(w.x + w.width - 3, w.y + 3);  // over the menu bar, out of the picture
        user.pause(700);
        const x_user::screenshot shot = x_user::take_screenshot(folder);
        std::vector<int> seen;
        const int y = w.y + w.height - 144;  // the picture is 288 high at 2x
        for (int i = 0; i < halves_count; ++i)
            seen.push_back(brightness(shot, w.x + w.width * (2 * i + 1) / (2 * halves_count), y));
        return seen;
    }
};

TEST_F(SecondMachineWindow, TwoGamesSideBySideThenOneAgain) {
    x_user::program p(binary());
    const std::string folder = p.folder();
    ASSERT_FALSE(folder.empty());
    fs::create_directory(folder + "/save");
    add_game(folder + "/white.gb", "WHITE", 0xFC);
    add_game(folder + "/grey.gb", "GREY", 0xFE);
    ASSERT_TRUE(p.start({folder + "/white.gb"}));
    const x_user::window main = user.wait_for("KIVO - white");
    ASSERT_TRUE(main.found()) << p.output();
    ASSERT_EQ(main.width, 320) << "one game at 2x";
    const std::vector<int> one = halves(folder, main, 1);
    EXPECT_GT(one[0], 600) << "the first game's white picture";

    gb2_item(main, 'l');  // Load rom...
    const x_user::window chooser = user.wait_for("Open");
    ASSERT_TRUE(chooser.found()) << "GB2 > Load rom... opens the chooser";
    user.move(chooser.centre_x(), chooser.centre_y());
    user.pause(300);
    user.press('l', x_user::key_control);
    user.type("grey.gb");
    user.press(x_user::key_return);
    ASSERT_TRUE(user.wait_gone("Open", 5000));

    const x_user::window linked = wait_for_width("KIVO - white --- grey", 640);
    ASSERT_TRUE(linked.found()) << "both games' names in the title\n" << p.output();
    EXPECT_EQ(linked.width, 640) << "the window doubles its width";
    EXPECT_EQ(linked.height, main.height);
    const std::vector<int> two = halves(folder, linked, 2);
    EXPECT_GT(two[0], 600) << "the first game on the left";
    EXPECT_GT(two[1], 100) << "the second game's grey picture on the right";
    EXPECT_LT(two[1], two[0] - 100) << "the second game's grey picture on the right";

    gb2_item(linked, 'c');  // Close rom
    // The title stays while the first game runs.
    const x_user::window single = wait_for_width("KIVO - white --- grey", 320);
    ASSERT_TRUE(single.found());
    EXPECT_EQ(single.width, 320) << "the single width again";
    const std::vector<int> again = halves(folder, single, 1);
    EXPECT_GT(again[0], 600) << "the first game's picture fills the window again";

    focus(single);
    user.press(x_user::key_escape);
    EXPECT_EQ(p.wait(15), 0) << "the program ends normally\n" << p.output();
    EXPECT_TRUE(fs::exists(folder + "/save/grey.sv2")) << "the second game's battery file, written on its close";
    EXPECT_TRUE(fs::exists(folder + "/save/white.sav"));
}

// A game started from the command line was never chosen in File > Load rom...: GB2 >
// Load same as GB1 has no image to take. It says so, and the window stays single with
// the first game's picture, not a black right half.
TEST_F(SecondMachineWindow, AFailedLoadSameAsGb1LeavesTheWindowSingle) {
    x_user::program p(binary());
    const std::string folder = p.folder();
    ASSERT_FALSE(folder.empty());
    add_game(folder + "/white.gb", "WHITE", 0xFC);
    ASSERT_TRUE(p.start({folder + "/white.gb"}));
    const x_user::window main = user.wait_for("KIVO - white");
    ASSERT_TRUE(main.found()) << p.output();

    gb2_item(main, 'o');  // Load same as GB1
    const x_user::window box = user.wait_for("KIVO", 5000);
    ASSERT_TRUE(box.found()) << "the failure is told";
    EXPECT_EQ(user.find("KIVO - white").width, 320) << "not doubled while the message is shown";
    user.move(box.centre_x(), box.centre_y());
    user.pause(200);
    user.press(x_user::key_return);
    EXPECT_TRUE(user.wait_gone("KIVO", 5000));
    user.pause(500);
    const x_user::window after = user.find("KIVO - white");
    ASSERT_TRUE(after.found());
    EXPECT_EQ(after.width, 320) << "the window stays single";
    const std::vector<int> seen = halves(folder, after, 1);
    EXPECT_GT(seen[0], 600) << "the first game's picture fills it";

    focus(after);
    user.press(x_user::key_escape);
    EXPECT_EQ(p.wait(15), 0) << "the program ends normally\n" << p.output();
}

}  // namespace
