// What a drop-down choice means for a row: the value and key a pick list or a lookup
// table gives, and how they reach the row's value and key columns.
#include "filter/condition_choice.h"

#include <gtest/gtest.h>

#include "filter/condition_error.h"
#include "filter_fixture.h"

namespace varnolt {
namespace {

// Each test gets a fresh fixture, so it may change `town` or its lookup table without affecting
// the others. `town` is a condition with a two-record lookup table behind it, next to the
// conditions that AddRecipientConditions sets up.
class ConditionChoice : public ::testing::Test {
protected:
    void SetUp() override {
        AddRecipientConditions(conditions);
        // Fields are defined before the store is opened, and the tab-separated lines below follow
        // their order: "7\tМосква" is ID 7 with NAME "Москва".
        towns.DefineField(1, "ID", 0, FieldType::Integer);
        towns.DefineField(2, "NAME", 50, FieldType::String);
        towns.Open();
        towns.AppendLine("7\tМосква");
        towns.AppendLine("9\tТверь");
        town.fieldName = "TOWN";
        town.displayName = "Город";
        town.lookupTable = &towns;
        town.lookupKeyField = "ID";
        town.lookupDisplayField = "NAME";
        // Integer keys matter to two tests: the filter text is expected to hold a bare 9, and
        // "девять" must be refused as a key.
        town.keyValueType = ValueType::Integer;
    }

    // A new row of the condition, with the operator shown so.
    ConditionRow NewRow(const char* name, const char* op = "=") {
        // Append comes first, as BufferItem then hands back the new row. The row isn't posted
        // here; a test that needs it in the filter text calls `rows.Post()` itself.
        rows.Append();
        ConditionRow row = rows.BufferItem();
        row.SetText(ColumnName, name);
        row.SetText(ColumnOperator, op);
        return row;
    }

    ConditionList conditions;
    ConditionRows rows{conditions};
    RecordStore towns;
    // Initialised from `conditions`, so it has to stay declared after it.
    ConditionDef& town = conditions.Add();
};

TEST_F(ConditionChoice, PickListChoiceGivesTheValueAndTheKeyAtItsPlace) {
    ConditionDef keyed;  // picked only: both lists filled
    // Texts and keys pair up by position. "Пустой e-mail" stands at places 1 and 2 with keys "1"
    // and "5", and a pick by text is expected to find place 1.
    keyed.pickList = {"Ок", "Пустой e-mail", "Пустой e-mail", "Неверный e-mail"};
    keyed.keyList = {"0", "1", "5", "2"};
    ConditionDef fewKeys;
    fewKeys.pickList = {"a", "b", "c"};
    // One key short: "b" at place 1 has "2", while "c" at place 2 has nothing to pair with.
    fewKeys.keyList = {"1", "2"};
    ConditionDef pickedOnly;  // no keys, but nothing may be typed
    pickedOnly.pickList = {"a", "b"};
    pickedOnly.dropDownOnly = true;
    ConditionDef typedToo;
    typedToo.pickList = {"a", "b"};

    struct Case {
        const char* what;
        const ConditionDef& condition;
        std::optional<std::string> picked;
        // False means PickListChoice returns no choice at all, which differs from a choice with an
        // empty value; `value` and `key` are then not compared.
        bool stores;
        std::string value;
        std::optional<std::string> key;
    } cases[] = {
        {"keyed, picked", keyed, "Неверный e-mail", true, "Неверный e-mail", "2"},
        {"a repeated text takes the first key", keyed, "Пустой e-mail", true, "Пустой e-mail", "1"},
        {"keyed, nothing picked: nothing to store", keyed, std::nullopt, false, "", std::nullopt},
        {"picked text no longer listed: no key", keyed, "x", true, "x", std::nullopt},
        {"a text beyond the keys has none", fewKeys, "c", true, "c", std::nullopt},
        {"a text within the keys", fewKeys, "b", true, "b", "2"},
        {"picked only, nothing picked: empties", pickedOnly, std::nullopt, true, "", std::nullopt},
        {"picked only, picked", pickedOnly, "b", true, "b", std::nullopt},
        {"typed values allowed: the typed text", typedToo, std::nullopt, true, "typed",
         std::nullopt},
        {"typed values allowed, picked", typedToo, "a", true, "a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same "typed" text goes into all the cases, so it also shows where typing is ignored:
        // it may come back only for `typedToo` with nothing picked.
        const std::optional<ValueChoice> choice =
            PickListChoice(c.condition, c.picked ? &*c.picked : nullptr, "typed");
        ASSERT_EQ(choice.has_value(), c.stores);
        if (!choice) continue;
        EXPECT_EQ(choice->value, c.value);
        EXPECT_EQ(choice->key, c.key);
    }
}

TEST_F(ConditionChoice, LookupChoicesAreTheDisplayColumnWithItsKeys) {
    LookupChoices choices = ReadLookupChoices(town);
    EXPECT_EQ(choices.texts, (std::vector<std::string>{"Москва", "Тверь"}));
    EXPECT_EQ(choices.keys, (std::vector<std::string>{"7", "9"}));

    // Without a key field the keys are still one per text, only empty, so both lists can share an
    // index.
    town.lookupKeyField.clear();
    choices = ReadLookupChoices(town);
    EXPECT_EQ(choices.texts.size(), 2u);
    EXPECT_EQ(choices.keys, (std::vector<std::string>{"", ""}));

    town.lookupDisplayField = "NOPE";
    EXPECT_TRUE(ReadLookupChoices(town).texts.empty());
    // The display field is put back first, so that the missing table alone accounts for the empty
    // result.
    town.lookupDisplayField = "NAME";
    town.lookupTable = nullptr;
    EXPECT_TRUE(ReadLookupChoices(town).texts.empty());
}

TEST_F(ConditionChoice, LookupPickLocatesOnlyARecordOfAPickedOnlyCondition) {
    const LookupChoices choices = ReadLookupChoices(town);
    // Index 1 is the second record, "Тверь" with key "9"; the typed "Тв" gives way to the picked
    // text.
    LookupPick pick = StartLookupPick(town, choices, 1, "Тв");
    EXPECT_EQ(pick.value, "Тверь");
    EXPECT_EQ(pick.key, "9");
    EXPECT_TRUE(pick.locate && pick.accept);
    std::optional<ValueChoice> choice = LookupPickChoice(town, pick);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->value, "Тверь");
    EXPECT_EQ(choice->key, "9");

    // A fully set lookup takes nothing typed; an index off the list picks nothing.
    for (int picked : {-1, 2}) {
        // The valid indexes are 0 and 1, so -1 and 2 lie just outside on either side. The typed
        // text stays in the pick, but with neither flag set there is no choice to store.
        pick = StartLookupPick(town, choices, picked, "Тв");
        EXPECT_EQ(pick.value, "Тв");
        EXPECT_EQ(pick.key, "");
        EXPECT_FALSE(pick.locate || pick.accept);
        EXPECT_FALSE(LookupPickChoice(town, pick));
    }

    // Without a key field the typed text is taken, and no key is stored.
    town.lookupKeyField.clear();
    pick = StartLookupPick(town, ReadLookupChoices(town), -1, "Тула");
    EXPECT_TRUE(pick.locate && pick.accept);
    choice = LookupPickChoice(town, pick);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->value, "Тула");
    // The key is absent here, not an empty string.
    EXPECT_FALSE(choice->key);
}

TEST_F(ConditionChoice, StoredChoicesMakeTheFilterText) {
    const ConditionDef& status = *conditions.FindByDisplayName("Статус");
    ConditionRow row = NewRow("Статус", "[ ]");
    // The operator "[ ]" takes two values, the lower end in ColumnValue1 and the upper in
    // ColumnValue2. Places 0 and 2 of the pick list supply the keys 0 and 2 seen in the filter
    // text below.
    StoreChoice(row, ColumnValue1, *PickListChoice(status, &status.pickList[0], ""));
    StoreChoice(row, ColumnValue2, *PickListChoice(status, &status.pickList[2], ""));
    EXPECT_EQ(row.GetText(ColumnValue2), "Неверный e-mail");
    // The first row is posted before NewRow appends the next one, as both must be in the final
    // text.
    ASSERT_TRUE(rows.Post());

    ConditionRow lookup = NewRow("Город");
    const LookupChoices choices = ReadLookupChoices(town);
    StoreChoice(lookup, ColumnValue1,
                *LookupPickChoice(town, StartLookupPick(town, choices, 1, "")));
    EXPECT_EQ(lookup.DisplayText(ColumnValue1), "Тверь");
    ASSERT_TRUE(rows.Post());
    // The columns show the texts, but the filter is made of the keys: "Тверь" becomes 9. The rows
    // are joined with "and", and the trailing space is part of the expected text.
    EXPECT_EQ(rows.MakeText(0), "ST between 0 and 2 and TOWN = 9 ");
}

TEST_F(ConditionChoice, AKeyThatDoesNotConvertLeavesTheShownValue) {
    ConditionRow row = NewRow("Город");
    // A good pair goes in first, so that there is something for the failed store to leave intact.
    StoreChoice(row, ColumnValue1, {"Москва", "7"});
    try {
        StoreChoice(row, ColumnValue1, {"Тверь", "девять"});
        // Reached only if StoreChoice doesn't throw; without it the test would pass silently in
        // that case.
        ADD_FAILURE() << "no error for a key that is no number";
    } catch (const ConditionError& error) {
        EXPECT_EQ(error.ErrorKind(), ConditionError::Kind::NotANumber);
        // The message names the key that failed, not the shown text "Тверь".
        EXPECT_STREQ(error.what(), "девять не является числом.");
    }
    // Value and key must change together or not at all: "Тверь" beside the old key 7 would show
    // one town and filter by another.
    EXPECT_EQ(row.GetText(ColumnValue1), "Москва");
    EXPECT_EQ(row.GetText(ColumnKey1), "7");
}

}  // namespace
}  // namespace varnolt
