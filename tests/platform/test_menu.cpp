// Menu 501 as the layer builds it: every item with its id and initial mark, the
// radio groups, and check marks that never send a command.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "headless/headless.h"
#include "menu_ids.h"
#include "platform.h"
#include "resources.h"

namespace {

// SetUp resets this counter for each test, so a test that pumps events and then reads it learns
// how many commands reached the window in that test alone.
int g_commands = 0;
// Counts only command events and returns true for every event type.
bool count_commands(plat_window*, const plat_event& e) {
    if (e.type == PLAT_EV_COMMAND) g_commands++;
    return true;
}

class Menu : public ::testing::Test {
protected:
    plat_menu* menu = nullptr;
    plat_window* window = nullptr;
    // The headless backend is chosen before the menu is loaded and the window is created, since
    // both go through the platform layer. The menu is attached to the window, so a chosen item
    // comes back through count_commands. A failed ASSERT in SetUp ends the test before its body
    // runs.
    void SetUp() override {
        platform_use_headless();
        g_commands = 0;
        menu = plat_menu_load(res::MENU_MAIN);
        ASSERT_NE(menu, nullptr);
        window = plat_window_create("KIVO", 150, 150, 320, 288, menu, count_commands, res::ICON_MAIN);
        ASSERT_NE(window, nullptr);
    }
    // Dispatches queued events until plat_pump_one reports anything other than
    // PLAT_PUMP_DISPATCHED. The returned code is written but never read.
    void pump_all() {
        int code;
        while (plat_pump_one(&code) == PLAT_PUMP_DISPATCHED) {
        }
    }
};

TEST_F(Menu, TopLevelPopupsStandInOrder) {
    const res::menu_resource* r = res::find_menu(res::MENU_MAIN);
    ASSERT_NE(r, nullptr);
    std::vector<std::string> top;
    int depth = 0;
    // Each MENU_POPUP opens a level and each MENU_END closes one, so only popups met at depth 0
    // are top level. A popup inside "&File" is met at depth 1 and is not recorded. ASSERT_GE
    // catches an END that has no popup to close, and the check after the loop catches a popup that
    // is never closed.
    for (int i = 0; i < r->count; i++) {
        const res::menu_entry& e = r->entries[i];
        if (e.kind == res::MENU_POPUP && depth == 0) top.emplace_back(e.text);
        if (e.kind == res::MENU_POPUP) depth++;
        if (e.kind == res::MENU_END) depth--;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(top, (std::vector<std::string>{"&File", "&System", "&Video", "&Sound", "&Controls", "&Help"}));
}

TEST_F(Menu, EveryCommandIdExistsOnceWithItsText) {
    // Exact texts for a sample of ids, including the & accelerators, the tab before a shortcut,
    // and "&&" for a literal ampersand.
    const std::map<int, std::string> some = {
        {IDM_LOAD_ROM, "&Load rom..."},
        {IDM_GB2_LOAD_SAME_AS_GB1, "L&oad same as GB1"},
        {IDM_EXIT, "E&xit"},
        {IDM_SOFT_RESET, "So&ft reset\tCtrl+F"},
        {IDM_PAUSE, "&Pause\tCtrl+P"},
        {IDM_STATE_LOAD, "&Load\tF4"},
        {IDM_STATE_SLOT_9, "Slot 9"},
        {IDM_GBC_WITH_INITIAL_SGB_BORDER, "GBC &with initial SGB border"},
        {IDM_DEVICE_BARCODE_BOY, "&Barcode Boy"},
        {IDM_COLOR_BLACK_WHITE, "&Black&&White"},
        {IDM_FILTER_SCALE_3X, "&Scale 3x"},
        {IDM_BORDER_FILTER_SCALE_3X, "&Scale 3x"},
        {IDM_FRAME_SKIP_9, "&9"},
        {IDM_ENABLE_SPRITES, "&Sprites\tF7"},
        {IDM_GBC_REAL_COLORS, "GBC/GBA &real colors"},
        {IDM_VOLUME_400, "&400%"},
        {IDM_JOYSTICK_BUTTONS, "&Joystick buttons..."},
        {IDM_ALLOW_OPPOSITE_DIRECTIONS, "&Allow opposite directions"},
        {IDM_ABOUT, "&About..."},
    };
    // The command numbers themselves, written out: the one place that pins the
    // names of menu_ids.h to the numbers the menu is known by.
    const int all_ids[] = {200, 202, 201, 1600, 1607, 1611, 612, 1601, 1606, 1604, 1605, 1603, 1602, 204,
                           203, 610, 210, 211, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233,
                           221, 219, 220, 213, 212, 215, 216, 217, 218, 1500, 1501, 234, 235, 236, 265,
                           205, 240, 241, 242, 243, 244, 847, 245, 846, 946, 947, 948, 1999, 949, 959,
                           970, 971, 972, 1972, 973, 444, 248, 249, 250, 251, 252, 253, 254, 256, 257,
                           258, 259, 260, 261, 262, 982, 263, 264, 267, 270, 271, 272, 273, 274, 277,
                           275, 276, 279, 280, 281, 282, 278, 291, 292, 293, 294, 396, 397, 398, 399,
                           2222, 295, 266, 400};
    const res::menu_resource* r = res::find_menu(res::MENU_MAIN);
    // A multiset, so an id used by two items is counted twice. If all_ids has no repeat, equal
    // sizes plus a count of one for each listed id mean that no item has an id outside the list.
    std::multiset<int> ids;
    std::map<int, std::string> texts;
    for (int i = 0; i < r->count; i++)
        if (r->entries[i].kind == res::MENU_ITEM) {
            ids.insert(r->entries[i].id);
            texts[r->entries[i].id] = r->entries[i].text;
        }
    EXPECT_EQ(ids.size(), std::size(all_ids));
    for (int id : all_ids) {
        EXPECT_EQ(ids.count(id), 1u) << id;
        // Checks the loaded menu as well as the resource table.
        EXPECT_TRUE(plat_menu_has_item(menu, id)) << id;
    }
    for (const auto& [id, text] : some) EXPECT_EQ(texts[id], text) << id;
    // Ids that are not in all_ids must be absent.
    EXPECT_FALSE(plat_menu_has_item(menu, 0));
    EXPECT_FALSE(plat_menu_has_item(menu, 255));
}

TEST_F(Menu, ResourceMarksAreTheInitialCheckMarks) {
    const std::set<int> checked = {
        IDM_GB2_SYSTEM_AUTOMATIC, IDM_STATE_SLOT_0, IDM_SYSTEM_AUTOMATIC, IDM_DEVICE_NONE,
        IDM_HALT_ON_UNKNOWN_OPCODE, IDM_REDUCE_CPU_USAGE, IDM_FRAME_SKIP_0,
        IDM_ENABLE_BG, IDM_ENABLE_WIN, IDM_ENABLE_SPRITES,
        IDM_SPRITE_LIMIT, IDM_LCD_OFF_EMPTY_SCREEN, IDM_VISUAL_RUMBLE,
        IDM_SOUND_ON, IDM_CHANNEL_1, IDM_CHANNEL_2, IDM_CHANNEL_3, IDM_CHANNEL_4, IDM_LOWPASS_NONE,
    };
    const res::menu_resource* r = res::find_menu(res::MENU_MAIN);
    for (int i = 0; i < r->count; i++) {
        const res::menu_entry& e = r->entries[i];
        if (e.kind != res::MENU_ITEM) continue;
        // Every item's initial mark must match membership in checked, so an unlisted item that
        // starts checked fails too.
        EXPECT_EQ(plat_menu_checked(menu, e.id), checked.count(e.id) == 1) << e.id;
    }
}

TEST_F(Menu, RadioGroupsHoldTheirItems) {
    const std::vector<std::vector<int>> groups = {
        {IDM_GB2_SYSTEM_AUTOMATIC, IDM_GB2_SYSTEM_ORIGINAL, IDM_GB2_SYSTEM_POCKET, IDM_GB2_SYSTEM_COLOR,
         IDM_GB2_SYSTEM_GBA},
        {IDM_STATE_SLOT_0, IDM_STATE_SLOT_0 + 1, IDM_STATE_SLOT_0 + 2, IDM_STATE_SLOT_0 + 3, IDM_STATE_SLOT_0 + 4,
         IDM_STATE_SLOT_0 + 5, IDM_STATE_SLOT_0 + 6, IDM_STATE_SLOT_0 + 7, IDM_STATE_SLOT_0 + 8, IDM_STATE_SLOT_9},
        {IDM_SYSTEM_AUTOMATIC, IDM_SYSTEM_ORIGINAL, IDM_SYSTEM_POCKET, IDM_SYSTEM_COLOR, IDM_SYSTEM_GBA,
         IDM_SYSTEM_SUPER_GB, IDM_SYSTEM_SUPER_GB_2},
        {IDM_GBC_WITH_SGB_BORDER, IDM_GBC_WITH_INITIAL_SGB_BORDER},
        {IDM_DEVICE_NONE, IDM_DEVICE_BARCODE_BOY},
        {IDM_COLOR_BLACK_WHITE, IDM_COLOR_GRAY, IDM_COLOR_LCD_BROWN, IDM_COLOR_LCD_GREEN},
        {IDM_FILTER_NONE, IDM_FILTER_SOFTWARE_2X, IDM_FILTER_SCALE_2X, IDM_FILTER_BLUR, IDM_FILTER_SCALE_3X},
        {IDM_BORDER_FILTER_NONE, IDM_BORDER_FILTER_SOFTWARE_2X, IDM_BORDER_FILTER_SCALE_2X, IDM_BORDER_FILTER_BLUR,
         IDM_BORDER_FILTER_SCALE_3X},
        {IDM_FRAME_SKIP_0, IDM_FRAME_SKIP_1, IDM_FRAME_SKIP_2, IDM_FRAME_SKIP_3, IDM_FRAME_SKIP_4, IDM_FRAME_SKIP_5,
         IDM_FRAME_SKIP_6, IDM_FRAME_SKIP_7, IDM_FRAME_SKIP_8, IDM_FRAME_SKIP_9},
        {IDM_LOWPASS_NONE, IDM_LOWPASS_LEVEL_1, IDM_LOWPASS_LEVEL_2},
        {IDM_VOLUME_100, IDM_VOLUME_200, IDM_VOLUME_300, IDM_VOLUME_400},
        {IDM_JOYSTICK_PLAYER_1, IDM_JOYSTICK_PLAYER_2, IDM_JOYSTICK_PLAYER_3, IDM_JOYSTICK_PLAYER_4},
    };
    std::set<int> numbers;
    for (const auto& g : groups) {
        // A radio item reports a nonzero group number. The numbers set makes each group's number
        // distinct, and the inner loop makes every member carry its first item's number.
        const int n = plat_menu_radio_group(menu, g[0]);
        EXPECT_NE(n, 0) << g[0];
        EXPECT_TRUE(numbers.insert(n).second) << "group of " << g[0] << " shared";
        for (int id : g) EXPECT_EQ(plat_menu_radio_group(menu, id), n) << id;
    }
    // Toggles and plain commands are in no group.
    for (int id : {IDM_PAUSE, IDM_MIX_FRAMES, IDM_FILTER_USE_MMX, IDM_AUTO_FRAMESKIP, IDM_SOUND_ON, IDM_REVERSE_STEREO,
                   IDM_LOAD_ROM, IDM_SIZE_1X, IDM_ABOUT})
        EXPECT_EQ(plat_menu_radio_group(menu, id), 0) << id;
}

TEST_F(Menu, CheckMarksAreSetOneByOneWithoutACommand) {
    // Choosing slot 5: check it and uncheck each other slot, as the program does.
    for (int id = IDM_STATE_SLOT_0; id <= IDM_STATE_SLOT_9; id++)
        ASSERT_TRUE(plat_menu_check(menu, id, id == IDM_STATE_SLOT_0 + 5));
    // Pumps after the marks are set, so any command that setting a mark had queued would be
    // counted.
    pump_all();
    EXPECT_EQ(g_commands, 0);
    for (int id = IDM_STATE_SLOT_0; id <= IDM_STATE_SLOT_9; id++)
        EXPECT_EQ(plat_menu_checked(menu, id), id == IDM_STATE_SLOT_0 + 5) << id;
    // One log entry for each plat_menu_check call in the loop above.
    EXPECT_EQ(headless::check_log().size(), 10u);

    // A mark on one radio item leaves the rest of its group alone.
    plat_menu_check(menu, IDM_STATE_SLOT_0 + 1, true);
    // Slot 5 stays checked after slot 1 is checked, so the layer does not enforce one mark per
    // group.
    EXPECT_TRUE(plat_menu_checked(menu, IDM_STATE_SLOT_0 + 5));
    // A toggling radio group may end with nothing checked.
    plat_menu_check(menu, IDM_GBC_WITH_SGB_BORDER, false);
    plat_menu_check(menu, IDM_GBC_WITH_INITIAL_SGB_BORDER, false);
    EXPECT_FALSE(plat_menu_checked(menu, IDM_GBC_WITH_SGB_BORDER) ||
                 plat_menu_checked(menu, IDM_GBC_WITH_INITIAL_SGB_BORDER));
    // An id that is not in the menu is refused.
    EXPECT_FALSE(plat_menu_check(menu, 12345, true));
    pump_all();
    EXPECT_EQ(g_commands, 0);
}

TEST_F(Menu, ChosenItemSendsOneCommandAndKeepsItsMark) {
    // Simulates choosing the item: exactly one command arrives, and the item's mark is left
    // unchanged.
    headless::post_command(IDM_MIX_FRAMES);
    pump_all();
    EXPECT_EQ(g_commands, 1);
    EXPECT_FALSE(plat_menu_checked(menu, IDM_MIX_FRAMES));  // only the program sets marks
}

TEST(MenuResource, UnknownMenuIsRefused) {
    // A plain TEST without the fixture, so it selects the headless backend itself.
    platform_use_headless();
    EXPECT_EQ(plat_menu_load(502), nullptr);
}

}  // namespace
