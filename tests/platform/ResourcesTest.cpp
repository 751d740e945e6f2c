// Resource lookup: case-insensitive type and name, in-memory registrations over built-in ones.
#include "platform/Resources.h"

#include <gtest/gtest.h>

namespace {

using platform::FindResource;
using platform::RegisterResource;
using platform::UnregisterResource;

// The resource is registered, looked up and removed under different spellings, so removal has to
// ignore case as well.
TEST(Resources, RegisteredResourceIsFoundWhateverTheLetterCase) {
    RegisterResource("Ym", "TestSong", {1, 2, 3});
    for (auto [type, name] : {std::pair{"YM", "TESTSONG"}, std::pair{"ym", "testsong"}, std::pair{"yM", "tEsTsOnG"}}) {
        auto found = FindResource(type, name);
        ASSERT_TRUE(found.has_value()) << type << "/" << name;
        EXPECT_EQ(found->size(), 3u);
        EXPECT_EQ((*found)[2], 3);
    }
    // Registrations outlive a test, so each test removes its own before the next one runs.
    UnregisterResource("YM", "TESTSONG");
    EXPECT_FALSE(FindResource("YM", "TESTSONG").has_value());
}

TEST(Resources, TypeAndNameMustBothMatch) {
    RegisterResource("YM", "ONE", {7});
    EXPECT_FALSE(FindResource("BITMAP", "ONE").has_value());
    // "ON" is the start of "ONE" and "ONE2" extends it: both must miss, so a match takes the whole
    // name.
    EXPECT_FALSE(FindResource("YM", "ON").has_value());
    EXPECT_FALSE(FindResource("YM", "ONE2").has_value());
    EXPECT_FALSE(FindResource("", "").has_value());
    UnregisterResource("YM", "ONE");
}

TEST(Resources, ReRegisteringReplacesTheBytesAndLeavesOthersInPlace) {
    RegisterResource("YM", "A", {1});
    RegisterResource("YM", "B", {2, 2});
    // The address is only compared later, not read: replacing A's one byte with three must not
    // move B's bytes, or a view a caller still holds would dangle.
    const std::uint8_t* bytesOfB = FindResource("YM", "B")->data();
    RegisterResource("YM", "A", {9, 9, 9});
    EXPECT_EQ(FindResource("YM", "A")->size(), 3u);
    EXPECT_EQ(FindResource("YM", "B")->data(), bytesOfB);
    UnregisterResource("YM", "A");
    UnregisterResource("YM", "B");
}

TEST(Resources, RegistrationHidesAndUnregistrationRestoresABuiltInResource) {
    // Every built-in resource of the table is reachable, and a registration of the same name takes over.
    ASSERT_NE(platform::BuiltinResources()->Type, nullptr) << "this test links the intro's resources";
    // A row with a null type ends the table; the check above keeps an empty table from passing
    // with nothing tested.
    for (const platform::BuiltinResource* row = platform::BuiltinResources(); row->Type != nullptr; ++row) {
        auto builtin = FindResource(row->Type, row->Name);
        ASSERT_TRUE(builtin.has_value()) << row->Name;
        EXPECT_EQ(builtin->size(), row->Size);
        RegisterResource(row->Type, row->Name, {42});
        // The size shows which one was found: 1 for the registration, the row's own size once it
        // is removed.
        EXPECT_EQ(FindResource(row->Type, row->Name)->size(), 1u);
        UnregisterResource(row->Type, row->Name);
        EXPECT_EQ(FindResource(row->Type, row->Name)->size(), row->Size);
    }
}

}  // namespace
