// Menu 501 as the layer builds it: every item with its id and initial mark, the
// radio groups, and check marks that never send a command.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "headless/headless.h"
#include "platform.h"
#include "resources.h"

namespace {

int g_commands = 0;
bool count_commands(plat_window*, const plat_event& e) {
    if (e.type == PLAT_EV_COMMAND) g_commands++;
    return true;
}

class Menu : public ::testing::Test {
protected:
    plat_menu* menu = nullptr;
    plat_window* window = nullptr;
    void SetUp() override {
        platform_use_headless();
        g_commands = 0;
        menu = plat_menu_load(res::MENU_MAIN);
        ASSERT_NE(menu, nullptr);
        window = plat_window_create("KIVO", 150, 150, 320, 288, menu, count_commands, res::ICON_MAIN);
        ASSERT_NE(window, nullptr);
    }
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
    const std::map<int, std::string> some = {
        {200, "&Load rom..."},         {1607, "L&oad same as GB1"}, {203, "E&xit"},
        {610, "So&ft reset\tCtrl+F"},  {211, "&Pause\tCtrl+P"},      {222, "&Load\tF4"},
        {233, "Slot 9"},               {218, "GBC &with initial SGB border"},
        {1501, "&Barcode Boy"},        {244, "&Black&&White"},       {1999, "&Scale 3x"},
        {1972, "&Scale 3x"},           {258, "&9"},                  {261, "&Sprites\tF7"},
        {982, "GBC/GBA &real colors"}, {282, "&400%"},               {2222, "&Joystick buttons..."},
        {266, "&Allow opposite directions"}, {400, "&About..."},
    };
    const int all_ids[] = {200, 202, 201, 1600, 1607, 1611, 612, 1601, 1606, 1604, 1605, 1603, 1602, 204,
                           203, 610, 210, 211, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233,
                           221, 219, 220, 213, 212, 215, 216, 217, 218, 1500, 1501, 234, 235, 236, 265,
                           205, 240, 241, 242, 243, 244, 847, 245, 846, 946, 947, 948, 1999, 949, 959,
                           970, 971, 972, 1972, 973, 444, 248, 249, 250, 251, 252, 253, 254, 256, 257,
                           258, 259, 260, 261, 262, 982, 263, 264, 267, 270, 271, 272, 273, 274, 277,
                           275, 276, 279, 280, 281, 282, 278, 291, 292, 293, 294, 396, 397, 398, 399,
                           2222, 295, 266, 400};
    const res::menu_resource* r = res::find_menu(res::MENU_MAIN);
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
        EXPECT_TRUE(plat_menu_has_item(menu, id)) << id;
    }
    for (const auto& [id, text] : some) EXPECT_EQ(texts[id], text) << id;
    EXPECT_FALSE(plat_menu_has_item(menu, 0));
    EXPECT_FALSE(plat_menu_has_item(menu, 255));
}

TEST_F(Menu, ResourceMarksAreTheInitialCheckMarks) {
    const std::set<int> checked = {1606, 224, 221, 1500, 236, 265, 248, 259, 260, 261,
                                   263, 264, 267, 270, 271, 272, 273, 274, 277};
    const res::menu_resource* r = res::find_menu(res::MENU_MAIN);
    for (int i = 0; i < r->count; i++) {
        const res::menu_entry& e = r->entries[i];
        if (e.kind != res::MENU_ITEM) continue;
        EXPECT_EQ(plat_menu_checked(menu, e.id), checked.count(e.id) == 1) << e.id;
    }
}

TEST_F(Menu, RadioGroupsHoldTheirItems) {
    const std::vector<std::vector<int>> groups = {
        {1606, 1604, 1605, 1603, 1602},
        {224, 225, 226, 227, 228, 229, 230, 231, 232, 233},
        {221, 219, 220, 213, 212, 215, 216},
        {217, 218},
        {1500, 1501},
        {244, 847, 245, 846},
        {946, 947, 948, 949, 1999},
        {970, 971, 972, 973, 1972},
        {248, 249, 250, 251, 252, 253, 254, 256, 257, 258},
        {277, 275, 276},
        {279, 280, 281, 282},
        {396, 397, 398, 399},
    };
    std::set<int> numbers;
    for (const auto& g : groups) {
        const int n = plat_menu_radio_group(menu, g[0]);
        EXPECT_NE(n, 0) << g[0];
        EXPECT_TRUE(numbers.insert(n).second) << "group of " << g[0] << " shared";
        for (int id : g) EXPECT_EQ(plat_menu_radio_group(menu, id), n) << id;
    }
    // Toggles and plain commands are in no group.
    for (int id : {211, 262, 959, 444, 270, 278, 200, 240, 400}) EXPECT_EQ(plat_menu_radio_group(menu, id), 0) << id;
}

TEST_F(Menu, CheckMarksAreSetOneByOneWithoutACommand) {
    // Choosing slot 5: check it and uncheck each other slot, as the program does.
    for (int id = 224; id <= 233; id++) ASSERT_TRUE(plat_menu_check(menu, id, id == 229));
    pump_all();
    EXPECT_EQ(g_commands, 0);
    for (int id = 224; id <= 233; id++) EXPECT_EQ(plat_menu_checked(menu, id), id == 229) << id;
    EXPECT_EQ(headless::check_log().size(), 10u);

    // A mark on one radio item leaves the rest of its group alone.
    plat_menu_check(menu, 225, true);
    EXPECT_TRUE(plat_menu_checked(menu, 229));
    // A toggling radio group may end with nothing checked.
    plat_menu_check(menu, 217, false);
    plat_menu_check(menu, 218, false);
    EXPECT_FALSE(plat_menu_checked(menu, 217) || plat_menu_checked(menu, 218));
    EXPECT_FALSE(plat_menu_check(menu, 12345, true));
    pump_all();
    EXPECT_EQ(g_commands, 0);
}

TEST_F(Menu, ChosenItemSendsOneCommandAndKeepsItsMark) {
    headless::post_command(262);
    pump_all();
    EXPECT_EQ(g_commands, 1);
    EXPECT_FALSE(plat_menu_checked(menu, 262));  // only the program sets marks
}

TEST(MenuResource, UnknownMenuIsRefused) {
    platform_use_headless();
    EXPECT_EQ(plat_menu_load(502), nullptr);
}

}  // namespace
