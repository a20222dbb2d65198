/*
 * Exercises the trust store from its JSON text up to several stores working on one file. A
 * TrustStore takes a backend, which loads and saves whole documents as bytes, and a clock, which
 * supplies the times it records. Tests of the store's own rules use a counting backend in memory,
 * so they can see whether a change was written; tests of files use a temporary folder and the real
 * file backend. A manual clock stands still until a test moves it, which makes each expected date
 * exact. Stores opened later on the same backend show what was really kept.
 */
#include "CoreTestSupport.h"

#include "security/TrustStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace vc {
namespace {

using namespace std::chrono_literals;
using Role = TrustRole;
using Kind = TrustStore::RecordResult::Kind;

// Dereferences the parse result unchecked, so the text must be a date the parser accepts: whole
// seconds with a zone, such as 2025-03-01T09:15:00Z.
Timestamp at(std::string_view text)
{
    return *parseTrustStoreDate(text);
}

// Fills all 32 bytes with one value, so different fill values give different fingerprints and
// equal ones give equal fingerprints.
Fingerprint fingerprintOf(std::uint8_t fill)
{
    return *Fingerprint::fromRawValue(Bytes(32, fill));
}

// 43 characters of unpadded base64url carry 32 bytes. The same text stands in the example
// document, so a store that loads that document holds a pin equal to this constant.
const Fingerprint abc = *Fingerprint::fromBase64URL("ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
const std::string exampleIdentifier = "0F1E2D3C-4B5A-4C7D-8E9F-A4B3C2D1E0F9";

// The folder comes from a macro set when the tests are built, so the result does not depend on the
// working directory.
std::string exampleDocument()
{
    return test::readFile(std::string(VC_CORE_TEST_DATA) + "/TrustedReceivers-example.json");
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A backend in memory that counts saves and can be told to fail them.
class CountingBackend final : public TrustStoreBackend {
public:
    // Empty optional means that no document exists yet, which is different from a document of zero
    // bytes. Tests also assign it directly to plant a document before a store is opened.
    std::optional<Bytes> data;
    // Counts successful saves only: a save that is told to fail returns before it gets here.
    int saves = 0;
    bool failSaves = false;

    Result<std::optional<Bytes>, TrustStoreBackendError> load() override { return data; }
    // The failure leaves both data and saves untouched, so a test can compare data before and
    // after to prove that nothing got through.
    Result<void, TrustStoreBackendError> save(const Bytes& bytes) override
    {
        if (failSaves)
            return TrustStoreBackendError {EROFS, "read-only"};
        ++saves;
        data = bytes;
        return {};
    }
};

// A clock that moves only when a test assigns to now. A store reads it through the function that
// clock() returns, so a change is seen by stores that are already open.
struct ManualClock {
    Timestamp now = at("2025-03-01T09:15:00Z");
    TrustStore::Clock clock()
    {
        // Captures this, not the time, so the ManualClock must stay in place for as long as a
        // store may call the function.
        return [this] { return now; };
    }
};

// Gives each test its own clock and an empty backend. Every call of open() makes a new store on
// that same backend, so a second store knows only what the first one saved.
class TrustStoreTest : public ::testing::Test {
protected:
    ManualClock time;
    std::shared_ptr<CountingBackend> backend = std::make_shared<CountingBackend>();
    std::unique_ptr<TrustStore> open() { return std::make_unique<TrustStore>(backend, time.clock()); }
};

// The file the main program writes after pinning one receiver must be exactly this document,
// or the other program and older versions could not read it.
TEST(TrustStoreFile, WritesTheDocumentByteForByte)
{
    test::TemporaryFolder folder;
    const std::string path = folder.path() + "/Vellumcast for Mac/TrustedReceivers.json";
    ManualClock time;
    auto backend = std::make_shared<JSONFileTrustStoreBackend>(path);
    {
        // The inner block ends this store before the next one opens, so the second sighting below
        // has to start from what is in the file.
        TrustStore store(backend, time.clock());
        ASSERT_EQ(store.record(exampleIdentifier, abc, "Studio iPad", Role::Receivers)->kind(), Kind::PinnedNew);
    }
    // The 654 ms must vanish in the file: the example document has 18:02:41Z as the last sighting.
    time.now = at("2025-03-04T18:02:41Z") + 654ms;
    TrustStore store(backend, time.clock());
    // The empty name must not erase "Studio iPad", which the comparison with the example document
    // below would show.
    ASSERT_EQ(store.record(exampleIdentifier, abc, "", Role::Receivers)->kind(), Kind::Matched);
    EXPECT_EQ(test::readFile(path), exampleDocument());

    // Decoding and encoding again must reproduce the text too, so that layout and member order
    // depend on the contents and not on how the store came by them.
    const auto decoded = decodeTrustStoreDocument(bytesOf(exampleDocument()));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(textOf(*encodeTrustStoreDocument(*decoded)), exampleDocument());
}

TEST(TrustStoreDocument, EscapesAsJSONRequiresWithSlashesEscapedAndUnicodeAsIs)
{
    TrustStoreContents contents;
    // Holds a quote, a backslash, a slash, two control characters with short escapes, one without,
    // and characters of two and four UTF-8 bytes. The space after \x01 ends that escape, which
    // would otherwise take in any hex digits that follow.
    const std::string name = "a\"b\\c/d\n\t\x01 \u00E9\U0001F600";
    contents.senders.insert_or_assign("id/1", TrustedPeer {"id/1", abc, name, at("1999-12-31T23:59:59Z"),
                                                           at("2000-01-01T00:00:00Z")});
    const std::string text = textOf(*encodeTrustStoreDocument(contents));
    EXPECT_NE(text.find(R"("displayName" : "a\"b\\c\/d\n\t\u0001 )" "\u00E9\U0001F600" R"(",)"), std::string::npos)
        << text;
    // Keys of the peer table go through the same escaping as values.
    EXPECT_NE(text.find(R"("id\/1" : {)"), std::string::npos);
    EXPECT_EQ(*decodeTrustStoreDocument(bytesOf(text)), contents);
}

TEST(TrustStoreDocument, TimestampsAreWholeSecondsInUTC)
{
    // Offsets are accepted on input but the output is UTC: 10:15 at +01:00 is 09:15Z, and 04:00 at
    // -05:15 is 04:00 plus 5:15, again 09:15Z. Refused are fractions, a missing zone, a space in
    // place of the T, hour 24 and days that do not exist, such as 29 February in 2025, which is no
    // leap year.
    const struct {
        const char* text;
        std::optional<const char*> normalised; // none: refused
    } cases[] = {
        {"2025-03-01T09:15:00Z", "2025-03-01T09:15:00Z"},
        {"2025-03-01T10:15:00+01:00", "2025-03-01T09:15:00Z"},
        {"2025-03-01T04:00:00-05:15", "2025-03-01T09:15:00Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
        {"2025-03-01T09:15:00.5Z", std::nullopt},
        {"2025-03-01T09:15:00", std::nullopt},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-03-01 09:15:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"", std::nullopt},
        {"0001-01-01T00:00:00Z", std::nullopt}, // outside the clock's range
        {"9999-12-31T23:59:59Z", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseTrustStoreDate(c.text);
        // Must stop the test on a difference: the lines below dereference both optionals once
        // parsed is known to hold a value.
        ASSERT_EQ(parsed.has_value(), c.normalised.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(formatTrustStoreDate(*parsed), std::string(*c.normalised)) << c.text;
        }
    }
    // Formatting cuts the fraction off and does not round: 700 ms would otherwise give 10:00:01Z.
    EXPECT_EQ(formatTrustStoreDate(at("2025-03-01T10:00:00Z") + 700ms), "2025-03-01T10:00:00Z");
}

TEST_F(TrustStoreTest, MissingDocumentIsAnEmptyStoreAndTheFirstChangeWritesVersionOne)
{
    auto store = open();
    EXPECT_TRUE(store->peers(Role::Receivers).empty());
    EXPECT_TRUE(store->peers(Role::Senders).empty());
    EXPECT_FALSE(store->loadProblem());
    EXPECT_EQ(backend->saves, 0) << "opening never writes";
    // Success here only means that the change was saved; nobody was there to forget. It is enough
    // to bring the document into being.
    ASSERT_TRUE(store->forget("nobody"));
    EXPECT_EQ(decodeTrustStoreDocument(*backend->data)->version, 1);
}

// A document that does not decode must not be overwritten by the next pin: that would silently
// forget every peer, and a changed key would then be pinned as new.
TEST(TrustStoreFile, UndecodableDocumentIsSetAsideBeforeTheFirstWrite)
{
    const std::string valid = exampleDocument();
    // Changes the first occurrence of one passage in the valid document, so each case differs from
    // it in a single place. The passage must occur: otherwise find gives npos and
    // std::string::replace throws.
    const auto replace = [&valid](const std::string& from, const std::string& to) {
        std::string text = valid;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // The expected problem names the first thing found wrong. Text that no JSON parser takes,
    // including an empty file and a byte that is not UTF-8, is "not JSON"; well-formed JSON of the
    // wrong shape names the member; a bad value is quoted. A fingerprint must have exactly its 43
    // characters, so 41 are refused and so is a 44th that is only padding.
    const struct {
        const char* name;
        std::string document;
        std::string problem;
    } cases[] = {
        {"not JSON", "{receivers", "not JSON"},
        {"truncated", valid.substr(0, valid.size() / 2), "not JSON"},
        {"empty", "", "not JSON"},
        {"array", "[]", "not an object"},
        {"no version", replace("\"version\" : 1", "\"other\" : 1"), "missing or not an integer: version"},
        {"fractional version", replace("\"version\" : 1", "\"version\" : 1.5"), "missing or not an integer: version"},
        {"text version", replace("\"version\" : 1", "\"version\" : \"1\""), "missing or not an integer: version"},
        {"no senders", replace("\"senders\"", "\"others\""), "missing or not an object: senders"},
        {"receivers not an object", replace("\"senders\" : {\n\n  }", "\"senders\" : []"), "missing or not an object: senders"},
        {"peer without a member", replace("\"displayName\" : \"Studio iPad\",", ""), "missing or not a string: displayName"},
        {"fractional date", replace("09:15:00Z", "09:15:00.250Z"), "invalid date 2025-03-01T09:15:00.250Z"},
        {"short fingerprint", replace("Fa0\"", "F\""), "invalid fingerprint ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAF"},
        {"padded fingerprint", replace("Fa0\"", "Fa0=\""), "invalid fingerprint ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0="},
        {"not UTF-8", replace("Studio", "Stu\xff"), "not JSON"},
    };
    for (const auto& c : cases) {
        test::TemporaryFolder folder;
        const std::string path = folder.path() + "/TrustedSenders.json";
        test::writeFile(path, c.document);
        ManualClock time;
        // Fixes the time that goes into the name of the file set aside: 07:08:09 on 5 March 2025
        // becomes 20250305T070809Z.
        time.now = at("2025-03-05T07:08:09Z");
        TrustStore store(std::make_shared<JSONFileTrustStoreBackend>(path), time.clock());
        EXPECT_TRUE(store.peers(Role::Receivers).empty()) << c.name;
        ASSERT_TRUE(store.loadProblem()) << c.name;
        EXPECT_EQ(store.loadProblem()->kind, TrustStore::LoadProblem::Kind::Undecodable) << c.name;
        EXPECT_EQ(store.loadProblem()->description, c.problem) << c.name;
        // A store that is only looked at leaves the damaged file in place; moving it waits until
        // something has to be written.
        EXPECT_EQ(test::readFile(path), c.document) << c.name << ": opening changes nothing";

        // The damaged document counts as empty, so this sender is new. Recording it is the first
        // write, and that first moves the old bytes aside.
        ASSERT_EQ(store.record("S", abc, "Phone", Role::Senders)->kind(), Kind::PinnedNew) << c.name;
        const std::string aside = path + ".corrupt-20250305T070809Z";
        EXPECT_EQ(store.setAsideLocation(), aside) << c.name;
        EXPECT_EQ(test::readFile(aside), c.document) << c.name;
        const auto written = decodeTrustStoreDocument(bytesOf(test::readFile(path)));
        ASSERT_TRUE(written) << c.name;
        // Only the new sender is in the fresh document; nothing was salvaged from the damaged one.
        EXPECT_EQ(written->senders.size(), 1u) << c.name;

        // Only once: the next change writes over the new, good document.
        ASSERT_TRUE(store.record("T", abc, "", Role::Senders)) << c.name;
        // A second file set aside would make this four entries.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 3) << c.name
            << ": the document, the one set aside and the lock";
    }
}

// An I/O failure is not an empty store: nothing may be written over a document that might
// hold every pin.
TEST(TrustStoreFile, UnreadableDocumentMakesEveryChangeFail)
{
    test::TemporaryFolder folder;
    const std::string path = folder.path() + "/TrustedReceivers.json";
    // A folder at the document's path makes every read fail with EISDIR, even for a user whom file
    // permissions would not stop.
    std::filesystem::create_directory(path);
    ManualClock time;
    TrustStore store(std::make_shared<JSONFileTrustStoreBackend>(path), time.clock());
    ASSERT_TRUE(store.loadProblem());
    EXPECT_EQ(store.loadProblem()->kind, TrustStore::LoadProblem::Kind::Unreadable);
    EXPECT_NE(store.loadProblem()->description.find(path), std::string::npos);
    const auto recorded = store.record("R", abc, "", Role::Receivers);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().kind, TrustStoreError::Kind::Unreadable);
    EXPECT_EQ(recorded.error().code, EISDIR);
    // Each kind of change has to refuse for itself, since a single one that wrote would replace a
    // document nobody could read.
    EXPECT_FALSE(store.forget("R", Role::Receivers));
    EXPECT_FALSE(store.prune(0));
    // A lookup has no error to return, so the unreadable store simply knows no peer.
    EXPECT_FALSE(store.peer("R", Role::Receivers));
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(TrustStoreTest, UnreadableBackendWithoutSharingAlsoRefusesChanges)
{
    // Overrides load and save alone and inherits the rest, so the refusal must come from the store
    // itself and not from anything the file backend adds.
    struct Unreadable final : TrustStoreBackend {
        int saves = 0;
        Result<std::optional<Bytes>, TrustStoreBackendError> load() override { return TrustStoreBackendError {EIO, "io"}; }
        // The save would succeed if it were called, so the count of 0 below shows that the store
        // stopped before it.
        Result<void, TrustStoreBackendError> save(const Bytes&) override { return ++saves, Result<void, TrustStoreBackendError>(); }
    };
    auto unreadable = std::make_shared<Unreadable>();
    TrustStore store(unreadable, time.clock());
    EXPECT_EQ(store.record("R", abc, "", Role::Receivers).error().kind, TrustStoreError::Kind::Unreadable);
    EXPECT_EQ(unreadable->saves, 0);
}

TEST_F(TrustStoreTest, VersionIsKeptAndUnknownMembersAreDropped)
{
    std::string document = exampleDocument();
    // 13 is the length of the text "version" : 1 with its quotes. The replacement puts an unknown
    // member in front and raises the version to 7.
    document.replace(document.find("\"version\" : 1"), 13, "\"extra\" : [1, 2],\n  \"version\" : 7");
    backend->data = bytesOf(document);
    auto store = open();
    EXPECT_FALSE(store->loadProblem());
    ASSERT_EQ(store->peers(Role::Receivers).size(), 1u);
    // The new sender is there only to force a write; what matters is what happens to the rest of
    // the document on the way through.
    ASSERT_TRUE(store->record("S", abc, "", Role::Senders));
    const std::string written = textOf(*backend->data);
    EXPECT_NE(written.find("\"version\" : 7"), std::string::npos);
    EXPECT_EQ(written.find("extra"), std::string::npos);
}

TEST_F(TrustStoreTest, RecordingPinsOnFirstUseAndTracksTheLastSighting)
{
    auto store = open();
    // An empty name is allowed at first sight and can be filled in later.
    ASSERT_EQ(*store->record("A", abc, "", Role::Receivers), TrustStore::RecordResult::pinnedNew());
    EXPECT_EQ(store->peer("A", Role::Receivers)->displayName, "");
    time.now += 60s;
    ASSERT_EQ(*store->record("A", abc, "Kitchen", Role::Receivers), TrustStore::RecordResult::matched());
    time.now += 60s;
    // A sighting without a name moves lastSeen but keeps "Kitchen". Two steps of 60 seconds from
    // 09:15 give 09:17, while firstSeen stays at the pinning.
    ASSERT_EQ(*store->record("A", abc, "", Role::Receivers), TrustStore::RecordResult::matched());
    const auto peer = *store->peer("A", Role::Receivers);
    EXPECT_EQ(peer.displayName, "Kitchen");
    EXPECT_EQ(peer.firstSeen, at("2025-03-01T09:15:00Z"));
    EXPECT_EQ(peer.lastSeen, at("2025-03-01T09:17:00Z"));
    EXPECT_EQ(store->pinnedFingerprint("A", Role::Receivers), abc);
    EXPECT_FALSE(store->pinnedFingerprint("a", Role::Receivers)) << "identifiers are exact text";

    // A changed key changes nothing, and nothing is written.
    const int saves = backend->saves;
    // The clock moves on so that a mismatch that touched lastSeen would show in the comparison of
    // the whole peer.
    time.now += 60s;
    const auto changed = store->record("A", fingerprintOf(7), "Intruder", Role::Receivers);
    EXPECT_EQ(*changed, TrustStore::RecordResult::mismatch(abc));
    EXPECT_EQ(*store->peer("A", Role::Receivers), peer);
    EXPECT_EQ(backend->saves, saves);
    // A new store reads the saved bytes, so this checks the document as well as the first store's
    // memory.
    EXPECT_EQ(open()->peer("A", Role::Receivers), peer);
}

// A key mismatch used to write the document anyway: a file another tool wrote (its own layout,
// members this program does not know) came back rewritten, with a new inode and time.
TEST(TrustStoreFile, MismatchLeavesTheFileAsItWas)
{
    test::TemporaryFolder folder;
    const std::string path = folder.path() + "/TrustedReceivers.json";
    // All on one line, with version 3 and a member the store does not keep: if the store wrote
    // this document again, its bytes would change even with the same peers in it.
    const std::string foreign = R"({"version":3,"comment":"kept by hand","senders":{},"receivers":{")"
        + exampleIdentifier + R"(":{"identifier":")" + exampleIdentifier
        + R"(","displayName":"Studio iPad","fingerprint":"ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0",)"
        + R"("firstSeen":"2025-03-01T09:15:00Z","lastSeen":"2025-03-04T18:02:41Z"}}})";
    test::writeFile(path, foreign);
    // Back-date the file, so that a rewrite within the same clock tick would still show.
    const auto written = std::filesystem::last_write_time(path) - std::chrono::hours(1);
    std::filesystem::last_write_time(path, written);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ManualClock time;
    time.now = at("2025-03-09T12:00:00Z");
    TrustStore store(std::make_shared<JSONFileTrustStoreBackend>(path), time.clock());
    ASSERT_FALSE(store.loadProblem());
    const auto recorded = store.record(exampleIdentifier, fingerprintOf(7), "Intruder", Role::Receivers);
    // A mismatch is a successful answer, not an error; callers have to look at the kind of result.
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, TrustStore::RecordResult::mismatch(abc));

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Inode and time cover both ways of writing: replacing the file by a rename gives a new inode,
    // and writing into it moves the modification time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(test::readFile(path), foreign);
    // The clock stands at 9 March, so the old date shows that the failed match did not count as a
    // sighting.
    EXPECT_EQ(store.peer(exampleIdentifier, Role::Receivers)->lastSeen, at("2025-03-04T18:02:41Z"));
}

TEST_F(TrustStoreTest, RolesAreSeparateTables)
{
    auto store = open();
    ASSERT_TRUE(store->record("X", abc, "as receiver", Role::Receivers));
    // The same identifier with another fingerprint is pinned as new, not reported as a mismatch,
    // because it is looked up among the senders only.
    ASSERT_EQ(store->record("X", fingerprintOf(2), "as sender", Role::Senders)->kind(), Kind::PinnedNew);
    // The value inside the result tells whether a peer was removed; the result itself tells
    // whether the save worked.
    EXPECT_EQ(*store->forget("X", Role::Senders), true);
    EXPECT_TRUE(store->peer("X", Role::Receivers));
    const int saves = backend->saves;
    EXPECT_EQ(*store->forget("X", Role::Senders), false);
    EXPECT_EQ(backend->saves, saves + 1) << "forgetting nobody still writes";
    ASSERT_TRUE(store->record("X", abc, "", Role::Senders));
    // Without a role, forget removes the identifier from both tables, which is why it was recorded
    // as a sender again just before.
    ASSERT_TRUE(store->forget("X"));
    EXPECT_FALSE(store->peer("X", Role::Receivers));
    EXPECT_FALSE(store->peer("X", Role::Senders));
    EXPECT_EQ(trustRoleName(Role::Receivers), "receivers");
    EXPECT_EQ(trustRoleFromName("senders"), Role::Senders);
    EXPECT_EQ(trustRoleFromName("Senders"), std::nullopt);
}

TEST_F(TrustStoreTest, PeersAreListedMostRecentlySeenFirst)
{
    auto store = open();
    // Recorded as nine, eleven, ten, so that the expected order is neither the order of recording,
    // nor its reverse, nor alphabetical.
    for (const auto& [identifier, time] : {std::pair {"nine", "09:00"}, {"eleven", "11:00"}, {"ten", "10:00"}}) {
        // The loop variable time hides the fixture's clock, hence this->.
        this->time.now = at(std::string("2025-03-01T") + time + ":00Z");
        ASSERT_TRUE(store->record(identifier, abc, "", Role::Senders));
    }
    std::vector<std::string> order;
    for (const auto& peer : store->peers(Role::Senders))
        order.push_back(peer.identifier);
    EXPECT_EQ(order, (std::vector<std::string> {"eleven", "ten", "nine"}));
}

TEST_F(TrustStoreTest, PruneRemovesPeersLastSeenStrictlyBeforeTheCutOff)
{
    auto store = open();
    ASSERT_TRUE(store->prune(TrustStore::defaultPruneAge)->empty());
    EXPECT_EQ(backend->saves, 1) << "an empty prune still writes";

    time.now = at("2023-01-01T00:00:00Z");
    ASSERT_TRUE(store->record("old-sender", abc, "", Role::Senders));
    ASSERT_TRUE(store->record("old-receiver", abc, "", Role::Receivers));
    // With this step and the next, "edge" is last seen exactly one default prune age before the
    // prune: now is twice 63115200 seconds after the start, and the cut-off falls on 63115200. The
    // two old peers lie a full age before it.
    time.now = at("2023-01-01T00:00:00Z") + std::chrono::seconds(63115200);
    ASSERT_TRUE(store->record("edge", abc, "", Role::Receivers));
    time.now = at("2023-01-01T00:00:00Z") + std::chrono::seconds(63115200 * 2);
    ASSERT_TRUE(store->record("recent", abc, "", Role::Receivers));

    const auto removed = store->prune(TrustStore::defaultPruneAge);
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->size(), 2u);
    // The sender was recorded first, so the order comes from the roles and not from the time of
    // recording.
    EXPECT_EQ((*removed)[0].identifier, "old-receiver") << "receivers first";
    EXPECT_EQ((*removed)[1].identifier, "old-sender");
    EXPECT_TRUE(store->peer("edge", Role::Receivers)) << "exactly on the cut-off stays";

    // With an age of 0 the cut-off is now, and a peer last seen at that very moment would stay.
    // One second more puts "recent" before it, so both remaining peers go.
    time.now += 1s;
    const auto all = store->prune(0);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_TRUE(store->peers(Role::Receivers).empty());
    ASSERT_TRUE(store->record("now", abc, "", Role::Receivers));
    // An age that is no number or too large for the clock must remove nobody. If it overflowed
    // into a cut-off in the future, it would forget every peer.
    for (const double age : {std::numeric_limits<double>::quiet_NaN(), 1e300, std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(store->prune(age)->empty()) << age;
    EXPECT_EQ(store->prune(-1e300)->size(), 1u) << "a negative age puts the cut-off in the future";
}

TEST_F(TrustStoreTest, FailedSaveChangesNothing)
{
    auto store = open();
    ASSERT_TRUE(store->record("A", abc, "Before", Role::Receivers));
    const auto stored = backend->data;
    backend->failSaves = true;
    // One hour later an update of "A" would change its lastSeen, and prune(0) would remove it, so
    // each refused call below had something to do.
    time.now += 1h;
    const auto recorded = store->record("A", abc, "After", Role::Receivers);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().kind, TrustStoreError::Kind::Storage);
    EXPECT_EQ(recorded.error().code, EROFS);
    EXPECT_FALSE(store->record("B", abc, "", Role::Receivers));
    EXPECT_FALSE(store->forget("A", Role::Receivers));
    EXPECT_FALSE(store->prune(0));
    // The store's own view must go back with the failed save, or it would answer with a name and a
    // peer that no later store can find.
    EXPECT_EQ(store->peer("A", Role::Receivers)->displayName, "Before");
    EXPECT_FALSE(store->peer("B", Role::Receivers));
    EXPECT_EQ(backend->data, stored);
}

TEST_F(TrustStoreTest, TextThatCannotBeWrittenIsAnEncodingError)
{
    auto store = open();
    // 0xC3 starts a UTF-8 sequence of two bytes, and the text ends there. The length 5 is given by
    // hand and covers "bad", the space and that byte.
    const auto recorded = store->record("A", abc, std::string("bad \xC3", 5), Role::Receivers);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().kind, TrustStoreError::Kind::Encoding);
    // Encoding fails before the backend is asked to save, so neither the document nor the table
    // gets the peer.
    EXPECT_EQ(backend->saves, 0);
    EXPECT_FALSE(store->peer("A", Role::Receivers));
}

TEST_F(TrustStoreTest, TimestampsReadBackInWholeSeconds)
{
    time.now = at("2025-03-01T10:00:00Z") + 700ms;
    // This store lives for one statement; the next line opens another, which can only know the
    // time from the saved text.
    ASSERT_TRUE(open()->record("A", abc, "", Role::Receivers));
    EXPECT_EQ(open()->peer("A", Role::Receivers)->lastSeen, at("2025-03-01T10:00:00Z"));
}

// The helper pins a sender while the Trusted Devices window forgets another one in the same
// file: with one store per use, each must see the other's change.
TEST(TrustStoreFile, StoresOnTheSameFileNeverLoseEachOthersChanges)
{
    test::TemporaryFolder folder;
    const std::string path = folder.path() + "/TrustedSenders.json";
    ManualClock time;
    ASSERT_TRUE(TrustStore(std::make_shared<JSONFileTrustStoreBackend>(path), time.clock()).record("T", abc, "", Role::Senders));
    // Both stores open while "T" is still in the file. If helper wrote from what it loaded here,
    // its record of "S" would bring "T" back after window had forgotten it, so a change has to
    // start from the file's current content.
    TrustStore helper(std::make_shared<JSONFileTrustStoreBackend>(path), time.clock());
    TrustStore window(std::make_shared<JSONFileTrustStoreBackend>(path), time.clock());
    ASSERT_TRUE(window.forget("T", Role::Senders));
    ASSERT_EQ(helper.record("S", abc, "", Role::Senders)->kind(), Kind::PinnedNew);
    TrustStore after(std::make_shared<JSONFileTrustStoreBackend>(path), time.clock());
    EXPECT_FALSE(after.peer("T", Role::Senders)) << "the forgotten peer came back";
    EXPECT_TRUE(after.peer("S", Role::Senders));

    // And from many threads at once.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Each round opens its own store, and t * 10 + i gives the names P0 to P39 without
                // a repeat. A change lost between one thread's read and its write would show as a
                // missing peer.
                TrustStore store(std::make_shared<JSONFileTrustStoreBackend>(path), time.clock());
                EXPECT_TRUE(store.record("P" + std::to_string(t * 10 + i), abc, "", Role::Senders));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 4 threads of 10 peers each, plus "S"; "T" stays forgotten.
    EXPECT_EQ(TrustStore(std::make_shared<JSONFileTrustStoreBackend>(path), time.clock()).peers(Role::Senders).size(), 41u);
}

TEST(TrustStoreFile, ReaderSeesTheOldOrTheNewDocumentNeverAMixture)
{
    test::TemporaryFolder folder;
    JSONFileTrustStoreBackend backend(folder.path() + "/TrustedReceivers.json");
    // The two documents differ in both length and content, so a short read and a mixture of old
    // and new bytes are both recognised.
    const Bytes small(10, 'a');
    const Bytes large(200000, 'b');
    // Saved before the reader starts, because the loop below treats a missing file as a failure.
    ASSERT_TRUE(backend.save(small));
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(backend.save(i % 2 ? small : large));
        done = true;
    });
    JSONFileTrustStoreBackend reader(backend.filePath());
    int reads = 0;
    // Runs while the writer is busy, and for at least 10 reads if the writer finishes early.
    while (!done || reads < 10) {
        const auto loaded = reader.load();
        ASSERT_TRUE(loaded && loaded->has_value());
        ASSERT_TRUE(**loaded == small || **loaded == large) << (*loaded)->size();
        ++reads;
    }
    writer.join();
}

TEST(TrustStoreFileBackend, MissingFileIsNothingAndOtherFailuresAreErrors)
{
    test::TemporaryFolder folder;
    JSONFileTrustStoreBackend missing(folder.path() + "/none.json");
    const auto nothing = missing.load();
    // The result succeeds and the optional inside it is empty: a missing file is a normal state,
    // and a store on it starts out empty.
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->has_value());

    JSONFileTrustStoreBackend directory(folder.path());
    ASSERT_FALSE(directory.load());
    EXPECT_EQ(directory.load().error().code, EISDIR);

    JSONFileTrustStoreBackend empty(folder.path() + "/empty.json");
    test::writeFile(empty.filePath(), "");
    // An empty file gives zero bytes, not an empty optional. A store then finds an undecodable
    // document and sets it aside, where a missing one would count as an empty store.
    EXPECT_EQ(empty.load()->value(), Bytes());
}

TEST(TrustStoreFileBackend, SaveCreatesMissingFoldersButNotThroughAFile)
{
    test::TemporaryFolder folder;
    JSONFileTrustStoreBackend nested(folder.path() + "/a/b/doc.json");
    ASSERT_TRUE(nested.save(bytesOf("x")));
    EXPECT_EQ(test::readFile(nested.filePath()), "x");
    // Only the owner may read and write the document, and the comparison covers all permission
    // bits, so any further bit fails.
    EXPECT_EQ(std::filesystem::status(nested.filePath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    test::writeFile(folder.path() + "/plain", "file");
    // Here a plain file stands where a folder is needed. The save must report that and leave the
    // file alone rather than put a folder in its place.
    JSONFileTrustStoreBackend blocked(folder.path() + "/plain/doc.json");
    const auto saved = blocked.save(bytesOf("x"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ENOTDIR);
    EXPECT_EQ(test::readFile(folder.path() + "/plain"), "file");
}

TEST(TrustStoreFileBackend, DirectoryNameIsAFolderOfTheUsersDataFolder)
{
    test::TemporaryFolder folder;
    // Must come before inDirectory, which takes the data folder from this variable. The last
    // argument 1 replaces a value that is already set.
    setenv("XDG_DATA_HOME", (folder.path() + "/data").c_str(), 1);
    const auto backend = JSONFileTrustStoreBackend::inDirectory("X");
    ASSERT_TRUE(backend);
    EXPECT_EQ((*backend)->filePath(), folder.path() + "/data/X/TrustedDevices.json");
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() + "/data"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/data/X")) << "only a save creates it";
}

TEST(TrustStoreOtherBackends, UserDefaultsAndMemoryKeepTheBytes)
{
    auto defaults = std::make_shared<test::InMemoryKeyValueStore>();
    UserDefaultsTrustStoreBackend inDefaults(defaults);
    EXPECT_FALSE(inDefaults.load()->has_value());
    // Puts a value of another type under the key the backend uses; load reports it as missing, not
    // as an error.
    defaults->setRaw("VellumcastSecurity.trustStore", std::string("text"));
    EXPECT_FALSE(inDefaults.load()->has_value()) << "a text value is no document";
    ASSERT_TRUE(inDefaults.save(bytesOf("doc")));
    EXPECT_EQ(inDefaults.load()->value(), bytesOf("doc"));
    // Setting aside uses the same time stamp as the file backend but adds it to the key, and the
    // bytes can then be read under the new key.
    const auto aside = inDefaults.setAside(at("2025-03-05T07:08:09Z"));
    EXPECT_EQ(**aside, "VellumcastSecurity.trustStore.corrupt-20250305T070809Z");
    EXPECT_EQ(defaults->dataValue(**aside), bytesOf("doc"));

    InMemoryTrustStoreBackend memory;
    EXPECT_FALSE(memory.load()->has_value());
    ASSERT_TRUE(memory.save(bytesOf("doc")));
    EXPECT_EQ(memory.load()->value(), bytesOf("doc"));
}

} // namespace
} // namespace vc
