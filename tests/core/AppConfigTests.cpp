#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "AppConfig.h"

TEST(AppConfig, DefaultHoldsTheDefaultValues)
{
    const auto d = AppConfig::Default();
    EXPECT_EQ(d.Version, 2);
    EXPECT_TRUE(d.IsVietnameseMode);
    EXPECT_EQ(d.ToneStyle, 0);
    EXPECT_TRUE(d.AllowRepeatKeyUndo);
    EXPECT_FALSE(d.AllowLeadingWAsU);
    EXPECT_TRUE(d.AllowFreeTonePlacement);
    EXPECT_TRUE(d.EnableVietnameseDictionary);
    EXPECT_TRUE(d.EnableEnglishBacktracking);
    EXPECT_EQ(d.InputMethod, 0);
    EXPECT_EQ(d.Charset, 0);
    EXPECT_EQ(d.ToggleHotkey, 0);
    EXPECT_EQ(d.HotkeyVKey, 192u);
    EXPECT_EQ(d.HotkeyModifiers, 1u);
    EXPECT_EQ(d.HotkeyDisplay, u"`/ ~ / \u534A\u89D2/\u5168\u89D2 (JP) | Alt + ~");
    EXPECT_EQ(d.HotkeyDisplay.size(), 27u);
    EXPECT_FALSE(d.StartWithWindows);
    EXPECT_FALSE(d.EnablePreedit);
    EXPECT_FALSE(d.MacroEnabled);
    ASSERT_EQ(d.Macros.size(), 3u);
    EXPECT_EQ(d.Macros.at(u"vn"), u"Vi\u1EC7t Nam");
    EXPECT_EQ(d.Macros.at(u"qvl"), u"Quorvalinth");
}

TEST(AppConfig, EveryDefaultIsANewRecordThatNoChangeReaches)
{
    auto first = AppConfig::Default();
    const auto second = AppConfig::Default();
    EXPECT_EQ(first, second);

    first.Charset = 2;
    first.Macros = MacroTable { { u"x", u"y" } };
    first.HotkeyVKey = 65;
    EXPECT_EQ(second.Charset, 0);
    EXPECT_EQ(AppConfig::Default().Charset, 0);
    EXPECT_EQ(AppConfig::Default().Macros.size(), 3u);
    // No field follows another: the display text stays as it was.
    EXPECT_EQ(first.HotkeyDisplay, DefaultHotkeyDisplay);
}

TEST(AppConfig, HoldsCodesOutsideTheirListsUnchanged)
{
    auto r = AppConfig::Default();
    r.InputMethod = 7;
    r.Charset = 9;
    r.ToneStyle = 255;
    EXPECT_EQ(r.InputMethod, 7);
    EXPECT_EQ(r.Charset, 9);
    EXPECT_EQ(r.ToneStyle, 255);
}

TEST(AppConfig, MacroTableWalksInOrdinalUtf16Order)
{
    std::vector<Text> walk;
    for (const auto& entry : AppConfig::Default().Macros)
        walk.push_back(entry.first);
    EXPECT_EQ(walk, (std::vector<Text> { u"ko", u"qvl", u"vn" }));

    // Capitals first, a prefix before its longer forms, and code units, not
    // code points: a character above U+FFFF (a surrogate pair, D83D...) sorts
    // before U+FF21, which UTF-8 byte order would put the other way round.
    MacroTable table { { u"vn", u"1" }, { u"Vn", u"2" }, { u"v", u"3" }, { u"\uFF21", u"4" },
        { u"\U0001F600", u"5" } };
    walk.clear();
    for (const auto& entry : table)
        walk.push_back(entry.first);
    EXPECT_EQ(walk, (std::vector<Text> { u"Vn", u"v", u"vn", u"\U0001F600", u"\uFF21" }));
}

TEST(AppConfig, EqualityOrderingAndHashGoOverEveryField)
{
    const auto base = AppConfig::Default();

    auto otherExpansion = base;
    otherExpansion.Macros[u"vn"] = u"Vietnam";
    EXPECT_NE(base, otherExpansion);

    // The same pairs inserted in another order make an equal table.
    auto reordered = base;
    reordered.Macros.clear();
    for (auto it = base.Macros.rbegin(); it != base.Macros.rend(); ++it)
        reordered.Macros.insert(*it);
    EXPECT_EQ(base, reordered);
    EXPECT_EQ(std::hash<AppConfig> {}(base), std::hash<AppConfig> {}(reordered));

    // Declaration order decides: Version (signed) before everything else.
    auto negative = base;
    negative.Version = -1;
    negative.IsVietnameseMode = true;
    auto later = base;
    later.IsVietnameseMode = false;
    EXPECT_LT(negative, base);
    EXPECT_LT(later, base); // false before true
    auto bigKey = base;
    bigKey.HotkeyVKey = 0xFFFFFFFFu; // unsigned
    EXPECT_GT(bigKey, base);

    auto surrogate = base;
    surrogate.HotkeyDisplay = u"\U0001F600";
    auto fullwidth = base;
    fullwidth.HotkeyDisplay = u"\uFF21";
    EXPECT_LT(surrogate, fullwidth);

    std::unordered_set<AppConfig> set { base, otherExpansion, reordered };
    EXPECT_EQ(set.size(), 2u);
}
