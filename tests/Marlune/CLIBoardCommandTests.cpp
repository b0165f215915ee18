#include "CLIHarness.h"
#include "MarluneCLIProtocol/BoardRecords.h"
#include "MarluneCLIProtocol/CLICommandName.h"
#include "support/FakeDesktopActions.h"

#include <fstream>

namespace marlune::test {
namespace {

using namespace CLICommandName;

class CLIBoardCommands : public CLIHarness {
protected:
    BoardItemDTO add(const std::string& text, std::optional<std::string> section = std::nullopt) {
        return ok<BoardItemDTO>(boardAdd, BoardAddArgs{text, section, std::nullopt});
    }
    std::vector<std::string> texts(std::optional<std::string> section = std::nullopt) {
        BoardListArgs args;
        args.section = section;
        std::vector<std::string> out;
        for (const auto& item : ok<std::vector<BoardItemDTO>>(boardList, args)) {
            out.push_back(item.text);
        }
        return out;
    }
    BoardItemsArgs ids(std::vector<std::string> refs) { return BoardItemsArgs{std::move(refs)}; }
};

TEST_F(CLIBoardCommands, AddListCheckAndSections) {
    const auto milk = add("Buy milk");
    EXPECT_EQ(milk.sectionName, "Inbox");
    EXPECT_EQ(milk.sourceApp, "Marlune");
    EXPECT_EQ(milk.bumped, false);
    auto agent = ok<BoardItemDTO>(boardAdd, BoardAddArgs{"Review PR", std::nullopt, "claude"});
    EXPECT_EQ(agent.sourceApp, "Agent: claude");
    EXPECT_EQ(texts(), (std::vector<std::string>{"Review PR", "Buy milk"}));

    ok<BoardMutationResultDTO>(boardCheck, ids({milk.id}));
    const auto again = add("Buy milk");
    EXPECT_EQ(again.bumped, true);
    EXPECT_FALSE(again.isDone);

    ok<BoardSectionDTO>(boardUse, BoardUseArgs{"Work", true});
    add("Quarterly report");
    const auto sections = ok<std::vector<BoardSectionDTO>>(boardSections, EmptyArgs{});
    ASSERT_EQ(sections.size(), 2U);
    EXPECT_EQ(sections[0].name, "Inbox");
    EXPECT_FALSE(sections[0].isActive);
    EXPECT_TRUE(sections[1].isActive);
    EXPECT_EQ(sections[1].itemCount, 1);
    EXPECT_EQ(texts("inbox").size(), 2U);
}

TEST_F(CLIBoardCommands, RefusalsCarryTheirCodesAndHints) {
    const auto a = add("alpha");
    struct Case {
        std::string command;
        CLIResponse response;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"empty", send(boardAdd, BoardAddArgs{"   ", std::nullopt, std::nullopt}), "E_VALIDATION",
         "Nothing to add: the text is empty."},
        {"secret", send(boardAdd, BoardAddArgs{"AKIAIOSFODNN7EXAMPLE", std::nullopt, std::nullopt}),
         "E_LIKELY_SECRET", "Looks like a secret — not added"},
        {"no ids", send(boardCheck, ids({})), "E_USAGE", "Give at least one item id."},
        {"unknown", send(boardCheck, ids({"nothing like it"})), "E_NOT_FOUND",
         "No Board item matches 'nothing like it'."},
        {"section", send(boardList, BoardListArgs{"Nowhere", false, {}, {}, {}, false}),
         "E_NOT_FOUND", "No Board section matches 'Nowhere'."},
        {"date", send(boardDue, BoardDueArgs{{a.id}, "someday"}), "E_VALIDATION",
         "'someday' is not a date."},
        {"merge", send(boardMerge, ids({a.id})), "E_VALIDATION",
         "Merge needs two or more text items."},
        {"file into board", send(boardFile, BoardFileArgs{{a.id}, "Inbox"}), "E_VALIDATION",
         "'Inbox' is a Board, not an archive."},
        {"headless capture", send(boardCapture, BoardCaptureArgs{}), "E_CAPABILITY", ""},
        {"panel", send(boardShow, BoardShowArgs{}), "E_CAPABILITY",
         "The Board panel is not available in this version."},
        {"toggle", send(boardToggle, EmptyArgs{}), "E_CAPABILITY", ""},
        {"ask", send(boardAsk, BoardAskArgs{"what?", {}, false, 5}), "E_CAPABILITY", ""},
        {"suggest", send(boardTag, BoardTagArgs{{a.id}, {}, {}, true}), "E_CAPABILITY", ""},
        {"move nowhere", send(boardMove, BoardMoveArgs{a.id, {}, {}, {}}), "E_USAGE", ""},
        {"bad position", send(boardMove, BoardMoveArgs{a.id, {}, {}, "first"}), "E_VALIDATION",
         "'first' is not a position."},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.response.ok) << c.command;
        EXPECT_EQ(c.response.error->code, c.code) << c.command;
        if (!c.message.empty()) {
            EXPECT_EQ(c.response.error->message, c.message) << c.command;
        }
    }
}

TEST_F(CLIBoardCommands, ItemsAreFoundByIdPrefixAndSharedPrefixesAreRefused) {
    std::vector<BoardItemDTO> items;
    for (int i = 0; i < 40; ++i) {
        items.push_back(add("item " + std::to_string(i)));
    }
    // Some one-character prefix is shared by several of 40 random ids.
    std::map<char, int> firsts;
    for (const auto& item : items) {
        ++firsts[item.id[0]];
    }
    const auto shared = std::find_if(firsts.begin(), firsts.end(),
                                     [](const auto& entry) { return entry.second > 1; });
    ASSERT_NE(shared, firsts.end());
    const auto error = fails(boardCheck, ids({std::string(1, shared->first)}));
    EXPECT_EQ(error.code, "E_AMBIGUOUS");
    EXPECT_EQ(error.message, "'" + std::string(1, shared->first) + "' matches " +
                                 std::to_string(shared->second) + " items; use more of the id.");

    const auto result =
        ok<BoardMutationResultDTO>(boardPin, ids({items[3].id.substr(0, 8), "item 7"}));
    EXPECT_EQ(result.ids, (std::vector<std::string>{items[3].id, items[7].id}));
}

TEST_F(CLIBoardCommands, MoveByPositionAndNeighbours) {
    const auto a = add("a");
    const auto b = add("b");
    const auto c = add("c"); // list: c b a
    ok<BoardItemDTO>(boardMove, BoardMoveArgs{c.id, {}, {}, "bottom"});
    EXPECT_EQ(texts(), (std::vector<std::string>{"b", "a", "c"}));
    ok<BoardItemDTO>(boardMove, BoardMoveArgs{c.id, b.id, {}, {}});
    EXPECT_EQ(texts(), (std::vector<std::string>{"c", "b", "a"}));
    ok<BoardItemDTO>(boardMove, BoardMoveArgs{c.id, {}, b.id, {}});
    EXPECT_EQ(texts(), (std::vector<std::string>{"b", "c", "a"}));
    ok<BoardItemDTO>(boardMove, BoardMoveArgs{a.id, {}, {}, "2"});
    EXPECT_EQ(texts(), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(CLIBoardCommands, SnoozeDueNoteTagAndSearch) {
    const auto a = add("Pay rent");
    ok<BoardMutationResultDTO>(boardSnooze, BoardSnoozeArgs{{a.id}, "+2h"});
    EXPECT_TRUE(texts().empty());
    BoardListArgs snoozed;
    snoozed.snoozed = true;
    EXPECT_EQ(ok<std::vector<BoardItemDTO>>(boardList, snoozed).size(), 1U);
    ok<BoardMutationResultDTO>(boardWake, ids({a.id}));
    ok<BoardMutationResultDTO>(boardDue, BoardDueArgs{{a.id}, "2026-10-01T09:00:00Z"});
    const auto noted = ok<BoardItemDTO>(boardNote, BoardNoteArgs{a.id, "landlord's account"});
    EXPECT_EQ(noted.note, "landlord's account");
    EXPECT_EQ(noted.dueAt, "2026-10-01T09:00:00Z");
    ok<BoardMutationResultDTO>(boardTag, BoardTagArgs{{a.id}, {"home"}, {}, false});
    const auto hits = ok<std::vector<BoardSearchHitDTO>>(boardSearch, BoardSearchArgs{"RENT", false, {}});
    ASSERT_EQ(hits.size(), 1U);
    EXPECT_TRUE(hits[0].onBoard);
    EXPECT_EQ(hits[0].item.tags, std::vector<std::string>{"home"});
    const auto cleared = ok<BoardMutationResultDTO>(boardDue, BoardDueArgs{{a.id}, std::nullopt});
    EXPECT_EQ(cleared.action, "clearDue");
}

TEST_F(CLIBoardCommands, NextAndCopyAnswerTheTextHeadlessAndCopyInGUIMode) {
    EXPECT_EQ(fails(boardNext, BoardNextArgs{}).message, "Nothing is left to do on Inbox.");
    const auto first = add("first");
    add("second");
    ok<BoardMutationResultDTO>(boardCheck, ids({"second"}));
    EXPECT_EQ(ok<BoardCopyResultDTO>(boardNext, BoardNextArgs{}).text, "first");
    const auto list = ok<BoardCopyResultDTO>(boardCopy, BoardCopyArgs{{}, false, true});
    EXPECT_EQ(list.text, "- [ ] first\n- [x] second\n");

    FakeDesktopActions desktop;
    listener->environment().desktop = &desktop;
    ok<BoardCopyResultDTO>(boardCopy, BoardCopyArgs{{first.id}, false, false});
    ASSERT_EQ(desktop.copies.size(), 1U);
    const auto& payload = desktop.copies[0].items.at(0).payloads.at(0);
    EXPECT_EQ(std::string(payload.data.begin(), payload.data.end()), "first");
}

TEST_F(CLIBoardCommands, FilingIntoTheArchiveAndClearingCompleted) {
    const auto a = add("old task");
    const auto b = add("done task");
    ok<BoardMutationResultDTO>(boardFile, BoardFileArgs{{a.id}, "Board Archive"});
    ok<BoardMutationResultDTO>(boardCheck, ids({b.id}));
    const auto cleared = ok<BoardMutationResultDTO>(boardClearCompleted, BoardClearArgs{});
    EXPECT_EQ(cleared.ids, std::vector<std::string>{b.id});
    EXPECT_TRUE(texts().empty());
    const auto history =
        ok<std::vector<BoardSearchHitDTO>>(boardSearch, BoardSearchArgs{"task", true, {}});
    ASSERT_EQ(history.size(), 2U);
    EXPECT_FALSE(history[0].onBoard);
}

TEST_F(CLIBoardCommands, ExportWritesOneFilePerSectionAndRefusesToOverwrite) {
    add("write summary");
    ok<BoardSectionDTO>(boardUse, BoardUseArgs{"Home", true});
    add("water plants");
    const auto dir = (library.dir / "out").string();
    const auto result =
        ok<BoardExportResultDTO>(boardExport, BoardExportArgs{{}, true, dir, false, false});
    ASSERT_EQ(result.files.size(), 2U);
    std::ifstream in(result.files[1]);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("section: Home\n"), std::string::npos);
    EXPECT_NE(text.find("- [ ] water plants\n"), std::string::npos);
    EXPECT_EQ(fails(boardExport, BoardExportArgs{{}, true, dir, false, false}).code, "E_CONFLICT");
}

} // namespace
} // namespace marlune::test
