#include "CLIHarness.h"
#include "Marlune/LibraryPortability.h"
#include "MarluneCLIProtocol/BoardRecords.h"
#include "MarluneCLIProtocol/CLICommandName.h"
#include "MarluneCLIProtocol/ClipRecords.h"
#include "MarluneCLIProtocol/DataRecords.h"
#include "MarluneCLIProtocol/SnippetRecords.h"
#include "MarluneCore/ContentLimits.h"
#include "MarluneCore/Uuid.h"

namespace marlune::test {
namespace {

class CLIDataCommands : public CLIHarness {
protected:
    SnippetDTO create(const std::string& title, const std::string& keyword) {
        SnippetCreateArgs args;
        args.title = title;
        args.keyword = keyword;
        args.content = "text of " + title;
        return ok<SnippetDTO>(CLICommandName::snippetCreate, args);
    }

    static CLIJSON textClip(const std::string& text) {
        ClipDTO clip;
        clip.primaryKind = "text";
        RepresentationDTO rep;
        rep.utType = "public.utf8-plain-text";
        rep.hasText = true;
        rep.text = text;
        clip.representations = {rep};
        return encodeWire(clip);
    }

    CLIResponse importClips(CLIJSON clips, bool dryRun = false) {
        CLIRequest r = makeRequest(CLICommandName::clipImport, EmptyArgs{}, "token");
        r.argsJSON = CLIJSON{{"clips", std::move(clips)}, {"dryRun", dryRun}}.dump();
        return listener->dispatch(r);
    }

    std::int64_t clipCount() {
        auto stmt = context().db().prepare("SELECT count(*) FROM Clip");
        stmt.step();
        return stmt.int64(0);
    }
};

std::vector<std::string> warnings(const CLIResponse& response, std::string_view code) {
    std::vector<std::string> messages;
    for (const auto& warning : response.warnings) {
        if (warning.code == code) {
            messages.push_back(warning.message);
        }
    }
    return messages;
}

TEST_F(CLIDataCommands, ExportTakesTheKindsAskedForOrEverything) {
    create("Signature", "sig");
    DataExportArgs none;
    const auto everything = ok<DataDocumentDTO>(CLICommandName::dataExport, none);
    EXPECT_EQ(everything.schemaVersion, 2);
    EXPECT_EQ(everything.snippets->size(), 1U);
    EXPECT_TRUE(everything.groups && everything.tags && everything.pinboards &&
                everything.profile && everything.settings);

    DataExportArgs tagsOnly;
    tagsOnly.tags = true;
    const auto some = ok<DataDocumentDTO>(CLICommandName::dataExport, tagsOnly);
    EXPECT_FALSE(some.snippets);
    EXPECT_TRUE(some.tags);
    EXPECT_FALSE(some.settings);
}

TEST_F(CLIDataCommands, ImportWarnsOncePerClashingKeyword) {
    create("Signature", "sig");
    create("Address", "addr");
    DataExportArgs snippetsOnly;
    snippetsOnly.snippets = true;
    auto document = ok<DataDocumentDTO>(CLICommandName::dataExport, snippetsOnly);
    // The same snippets under new ids: every keyword now has two holders.
    for (auto& snippet : *document.snippets) {
        snippet.id = Uuid::random().string();
    }
    DataImportArgs args;
    args.document = LibraryPortability::encode(document);
    args.merge = true;
    const auto response = send(CLICommandName::dataImport, args);
    ASSERT_TRUE(response.ok);
    ASSERT_EQ(response.warnings.size(), 2U);
    EXPECT_EQ(response.warnings[0].code, "W_DUPLICATE_KEYWORD");
    EXPECT_EQ(response.warnings[0].message,
              "The keyword ;addr would belong to two snippets — only one of them expands. Rename "
              "one after importing.");
    const auto result = std::get<DataImportResultDTO>(decodeResult<DataImportResultDTO>(response));
    EXPECT_EQ(result.createdSnippets, 2);
}

TEST_F(CLIDataCommands, ImportFailuresSayWhy) {
    const struct {
        const char* fault;
        DataImportArgs args;
        std::string code;
        std::string message;
    } cases[] = {
        {"not a document",
         {"{\"hello\": 1}", false, false, false, false},
         "E_VALIDATION",
         "That file isn't a valid Marlune export."},
        {"replace without snippets",
         {"{\"schemaVersion\": 2, \"tags\": []}", false, true, false, false},
         "E_VALIDATION",
         "Replacing needs a file with at least one snippet — otherwise every snippet would move "
         "to the Trash."},
        {"merge and replace",
         {"{\"schemaVersion\": 2}", true, true, false, false},
         "E_USAGE",
         "Choose merging or replacing, not both."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const auto error = fails(CLICommandName::dataImport, c.args);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
    }
}

TEST_F(CLIDataCommands, ClipImportAddsToTheHistoryUnlessDryRun) {
    ClipDTO clip;
    clip.primaryKind = "text";
    RepresentationDTO text;
    text.utType = "public.utf8-plain-text";
    text.hasText = true;
    text.text = "imported words";
    clip.representations = {text};
    const auto count = [this] {
        auto stmt = context().db().prepare("SELECT count(*) FROM Clip");
        stmt.step();
        return stmt.int64(0);
    };
    CLIJSON args = {{"clips", CLIJSON::array({encodeWire(clip)})}, {"dryRun", true}};
    const auto request = [&] {
        CLIRequest r = makeRequest(CLICommandName::clipImport, EmptyArgs{}, "token");
        r.argsJSON = args.dump();
        return listener->dispatch(r);
    };
    ASSERT_TRUE(request().ok);
    EXPECT_EQ(count(), 0);
    args["dryRun"] = false;
    ASSERT_TRUE(request().ok);
    EXPECT_EQ(count(), 1);

    args["clips"][0]["primaryKind"] = "hologram";
    const auto refused = request();
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error->message, "Clip 1 has the unknown kind 'hologram'.");
}

TEST_F(CLIDataCommands, ClipImportKeepsLikelySecretsOutAsCopiesDoAndSaysWhichKinds) {
    const CLIJSON clips = CLIJSON::array({
        textClip("AKIAABCDEFGHIJ234567"),
        textClip("meeting notes"),
        textClip("4111 1111 1111 1111"),
        textClip("sk_live_" + std::string(24, 'x')),
        textClip("2024"),
    });
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "for real");
        const auto response = importClips(clips, dryRun);
        ASSERT_TRUE(response.ok);
        EXPECT_EQ(warnings(response, "W_LIKELY_SECRETS_SKIPPED"),
                  std::vector<std::string>{"Skipped 3 likely secrets: 2 API keys, 1 card number."});
        const auto result =
            std::get<DataImportResultDTO>(decodeResult<DataImportResultDTO>(response));
        EXPECT_EQ(result.clips, 2);
        EXPECT_EQ(result.skippedSecrets,
                  (std::map<std::string, std::int64_t>{{"apiKey", 2}, {"cardNumber", 1}}));
        EXPECT_EQ(clipCount(), dryRun ? 0 : 2);
    }

    // The user's own settings decide, as for copies.
    settings->setBoolean("skipLikelySecrets", false);
    const auto allowed = importClips(CLIJSON::array({textClip("AKIAABCDEFGHIJ234567")}));
    EXPECT_TRUE(warnings(allowed, "W_LIKELY_SECRETS_SKIPPED").empty());
    EXPECT_EQ(clipCount(), 3);
}

TEST_F(CLIDataCommands, ClipImportPreviewNeverEndsInsideACharacter) {
    // 199 letters, then two-byte characters: a cut by bytes at 200 would split the first.
    ASSERT_TRUE(importClips(CLIJSON::array({textClip(std::string(199, 'a') + "éééé")})).ok);
    ListArgs all;
    all.limit = 10;
    const auto listed = ok<Page<ClipDTO>>(CLICommandName::clipList, all);
    ASSERT_EQ(listed.items.size(), 1U);
    EXPECT_EQ(listed.items[0].previewText, std::string(199, 'a') + "é");
}

TEST_F(CLIDataCommands, DataImportAppliesTheFilesSettingsOnlyWhenAsked) {
    DataDocumentDTO document;
    document.schemaVersion = 2;
    document.settings = std::map<std::string, CLIJSONValue>{
        {"skipLikelySecrets", CLIJSONValue::boolean(false)},
        {"someFutureKey", CLIJSONValue::boolean(true)},
    };
    DataImportArgs args;
    args.document = LibraryPortability::encode(document);
    args.merge = true;
    const auto unasked = ok<DataImportResultDTO>(CLICommandName::dataImport, args);
    EXPECT_EQ(unasked.settingsApplied, 0);
    EXPECT_EQ(unasked.unappliedSettingKeys, std::vector<std::string>{"skipLikelySecrets"});
    EXPECT_TRUE(settings->boolean("skipLikelySecrets", true)) << "a shared file turned it off";

    args.applySettings = true;
    const auto asked = ok<DataImportResultDTO>(CLICommandName::dataImport, args);
    EXPECT_EQ(asked.appliedSettingKeys, std::vector<std::string>{"skipLikelySecrets"});
    EXPECT_TRUE(asked.unappliedSettingKeys.empty());
    EXPECT_FALSE(settings->boolean("skipLikelySecrets", true));
}

// Each way content enters, with one piece over its limit: refused whole from the command line,
// skipped with a warning (the rest kept) in an import.
TEST_F(CLIDataCommands, ContentOverItsLimitIsRefusedOrSkippedWhereverItEnters) {
    const std::string elevenMB(11'000'000, 'x');
    const std::string bodyRefusal =
        "The snippet body is 11.0 MB, over the 1 MiB limit for a snippet body.";
    const auto item = ok<BoardItemDTO>(
        CLICommandName::boardAdd, BoardAddArgs{"Call the plumber", std::nullopt, std::nullopt});
    const auto existing = create("Existing", "ex");

    SnippetCreateArgs created;
    created.title = "Huge";
    created.content = elevenMB;
    SnippetUpdateArgs updated;
    updated.ref = existing.id;
    updated.content = elevenMB;
    BoardNoteArgs note{item.id, std::string(ContentLimits::boardNoteBytes + 1, 'n')};
    const struct {
        const char* entry;
        CLIResponse response;
        std::string message;
    } refused[] = {
        {"snippet create", send(CLICommandName::snippetCreate, created), bodyRefusal},
        {"snippet update", send(CLICommandName::snippetUpdate, updated), bodyRefusal},
        {"board note", send(CLICommandName::boardNote, note),
         "The Board note is 0.3 MB, over the 256 KiB limit for a Board note."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.entry);
        ASSERT_FALSE(c.response.ok);
        EXPECT_EQ(c.response.error->code, "E_VALIDATION");
        EXPECT_EQ(c.response.error->message, c.message);
    }
    const auto content = [&] {
        GetArgs get;
        get.ref = existing.id;
        get.raw = true;
        return ok<SnippetDTO>(CLICommandName::snippetGet, get).content;
    };
    EXPECT_EQ(content(), existing.content);

    // With --replace, the library's own copy of a snippet left out stays where it is.
    DataDocumentDTO document;
    document.schemaVersion = 2;
    document.snippets = {existing, existing};
    (*document.snippets)[0].content = elevenMB;
    (*document.snippets)[1].id = Uuid::random().string();
    (*document.snippets)[1].title = "Fresh";
    (*document.snippets)[1].keyword = "";
    DataImportArgs documentArgs;
    documentArgs.document = LibraryPortability::encode(document);
    documentArgs.replace = true;
    const auto fromDocument = send(CLICommandName::dataImport, documentArgs);
    ASSERT_TRUE(fromDocument.ok);
    EXPECT_EQ(warnings(fromDocument, "W_SNIPPET_TOO_LARGE"),
              std::vector<std::string>{"The snippet \"Existing\" was skipped. " + bodyRefusal});
    const auto documentResult =
        std::get<DataImportResultDTO>(decodeResult<DataImportResultDTO>(fromDocument));
    EXPECT_EQ(documentResult.snippets, 1);
    EXPECT_EQ(documentResult.skippedSnippets, 1);
    EXPECT_EQ(documentResult.trashedSnippets, 0);
    EXPECT_EQ(content(), existing.content);

    const std::int64_t clipsBefore = clipCount(); // the Board item is one
    const auto fromClips = importClips(CLIJSON::array(
        {textClip("small"), textClip(std::string(ContentLimits::clipFlavourBytes + 1, 'c'))}));
    ASSERT_TRUE(fromClips.ok);
    EXPECT_EQ(warnings(fromClips, "W_CLIP_TOO_LARGE"),
              std::vector<std::string>{"Clip 2 was skipped. The clip flavour is 67.1 MB, over "
                                       "the 64 MiB limit for a clip flavour."});
    EXPECT_EQ(clipCount(), clipsBefore + 1);
}

} // namespace
} // namespace marlune::test
