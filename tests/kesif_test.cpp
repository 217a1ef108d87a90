/*
 * Tests how the PC finds boards over UDP, from small helpers on plain values up to whole rounds
 * against simulated responders. The helper tests cover reply parsing, name order, ageing and the
 * choice of local addresses. The network tests run discovery_round, discovery_cycle or
 * start_discovery inside network namespaces, where the responders answer, and read the outcome
 * from a Discovery through list_discovered and find_discovered. A reply may come late on a busy
 * machine, so where a test waits for a board it repeats rounds until the board is listed.
 */
#include "kesif.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "discovery_responder.h"
#include "kesif_internal.h"
#include "log.h"
#include "support/eventually.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetNamespace;
using Bytes = std::vector<std::uint8_t>;

// U+FFFD in UTF-8, which a reply's name must show in place of bytes that are not valid UTF-8.
const std::string FFFD = "\xEF\xBF\xBD";

// Sixteen consecutive byte values from `first` on: board_id(0xA0) is a0, a1 up to af. Ids whose
// first bytes lie 16 apart share no byte, so a mix-up shows at once.
std::array<std::uint8_t, 16> board_id(std::uint8_t first) {
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + i);
  return id;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

sim::DiscoveryResponderOptions board_options(std::uint8_t id_first, std::string name, std::uint16_t tcp_port,
                                             std::string bind_address = "0.0.0.0") {
  sim::DiscoveryResponderOptions options;
  options.bind_address = std::move(bind_address);
  options.board_id = board_id(id_first);
  options.name = std::move(name);
  options.tcp_port = tcp_port;
  return options;
}

TEST(HexEncode, WritesTwoLowercaseDigitsAByte) {
  EXPECT_EQ(hex_encode(Bytes{0x00, 0x0F, 0xA0, 0xFF}), "000fa0ff");
  EXPECT_EQ(hex_encode(Bytes{}), "");
}

// An empty `want` means the whole datagram must be refused. `name` becomes part of the test's
// name, where gtest takes only letters, digits and underscores.
struct ReplyCase {
  const char* name;
  Bytes datagram;
  std::optional<DiscoveryReply> want;
};

// gtest finds this by its name and prints the case's label; without it a failure would dump the
// struct's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// Lays out a reply by hand: 8 magic bytes, the port with its low byte first, 16 id bytes, then the
// name up to the end of the datagram. There is no length field, so the name is whatever follows
// byte 26. The port bytes 0x39, 0xBA mean 0xBA39, which is 47673.
Bytes reply_bytes(std::uint8_t port_low, std::uint8_t port_high, std::string_view name) {
  Bytes out = bytes_of("VELMIRA!");
  out.push_back(port_low);
  out.push_back(port_high);
  auto id = board_id(0xA0);
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

// The hex form of board_id(0xA0) written out, so that the parser's id is not compared with the
// output of hex_encode.
const std::string ID_A0 = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

class ParseReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(ParseReply, ReadsPortIdAndName) {
  auto got = parse_discovery_reply(GetParam().datagram);
  ASSERT_EQ(got.has_value(), GetParam().want.has_value());
  // After the assertion above both sides agree, so an empty `got` means the case wanted nothing;
  // past this line `want` can be dereferenced.
  if (!got) return;
  EXPECT_EQ(got->port, GetParam().want->port);
  EXPECT_EQ(got->id, GetParam().want->id);
  EXPECT_EQ(got->name, GetParam().want->name);
}

// 8 + 2 + 16 = 26 bytes is the shortest reply accepted, and it has an empty name; 25 bytes are
// refused. The bad name is split into two literals because "\xFFb" would be read as one longer hex
// escape. Its last byte, 0xC3, begins a two-byte character that never ends, so it too turns into
// U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseReply,
    testing::Values(
        ReplyCase{"named", reply_bytes(0x39, 0xBA, "Tahta 1"), DiscoveryReply{47673, ID_A0, "Tahta 1"}},
        ReplyCase{"port_b8_ba_and_26_bytes_empty_name", reply_bytes(0xB8, 0xBA, ""), DiscoveryReply{47800, ID_A0, ""}},
        ReplyCase{"invalid_utf8_name", reply_bytes(1, 0, "a\xFF" "b\xC3"), DiscoveryReply{1, ID_A0, "a" + FFFD + "b" + FFFD}},
        ReplyCase{"25_bytes", [] { auto r = reply_bytes(0xB8, 0xBA, ""); r.pop_back(); return r; }(), std::nullopt},
        ReplyCase{"wrong_magic", [] { auto r = reply_bytes(0xB8, 0xBA, "x"); r[7] = '?'; return r; }(), std::nullopt},
        ReplyCase{"query_from_another_pc", bytes_of("VELMIRA?"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Both directions are stated because names that are equal once lower-cased must compare false
// either way round; a sort needs that from its comparison.
struct OrderCase {
  const char* a;
  const char* b;
  bool a_first;
  bool b_first;
};

// Lower-casing must come before the byte comparison: Ω is CE A9 and would sort before α, CE B1,
// while ω is CF 89 and sorts after it. Past an equal ö, g (67) sorts before ğ (C4 9F), so the
// order is that of bytes and not of an alphabet.
TEST(CompareNames, OrdersByFullLowerCaseBytes) {
  const std::vector<OrderCase> cases = {
      {"A", "b", true, false},
      {"ab", "abc", true, false},
      {"Tahta", "tAHTA", false, false},
      {"ögrenci", "Öğretmen", true, false},  // Ö lower-cased before comparing
      {"αλφα", "Ωμέγα", true, false},
      {"i", "İ", true, false},               // İ becomes i with a combining dot
      {"ΣΑΣ", "σασ", true, false},          // a final capital sigma becomes ς, which sorts before σ
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_names(c.a, c.b), c.a_first) << c.a << " / " << c.b;
    EXPECT_EQ(compare_names(c.b, c.a), c.b_first) << c.b << " / " << c.a;
  }
}

DiscoveredBoard board_named(std::string id, std::string name) {
  return DiscoveredBoard{std::move(id), std::move(name), {}, 47800, IpAddress::v4(10, 0, 0, 1)};
}

// Lower-cased there are only two names here, "a" for 02 and 03 and "b" for 01 and 04. Within each
// name the lower id stays first, which a sort that is not stable could turn round.
TEST(ListDiscovered, SortsByNameKeepingTheMapOrderOfEqualNames) {
  Discovery discovery;
  for (auto board : {board_named("01", "b"), board_named("02", "a"), board_named("03", "A"), board_named("04", "B")})
    discovery.found->value.emplace(board.id, board);
  std::vector<std::string> ids;
  for (const auto& board : list_discovered(discovery)) ids.push_back(board.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"02", "03", "01", "04"}));
  EXPECT_EQ(find_discovered(discovery, "03")->name, "A");
  EXPECT_FALSE(find_discovered(discovery, "05"));
}

// The limit itself is already too old: 9999 ms stays and 10000 ms goes. An age of -5000 ms, a
// board last seen after `now`, counts as fresh.
TEST(PruneDiscovered, DropsBoardsTenWholeSecondsOld) {
  // A fixed point one hour after the clock's epoch, so that taking off the largest age, 60 s,
  // stays well above zero and the test does not hang on the real time.
  const auto now = std::chrono::steady_clock::time_point(1h);
  const std::vector<std::pair<std::chrono::milliseconds, bool>> ages = {
      {0ms, true}, {9000ms, true}, {9999ms, true}, {10000ms, false}, {60000ms, false}, {-5000ms, true}};
  FoundBoards found;
  for (std::size_t i = 0; i < ages.size(); ++i) {
    auto board = board_named(std::to_string(i), "t");
    board.last_seen = now - ages[i].first;
    found.emplace(board.id, board);
  }
  prune_discovered(found, now);
  for (std::size_t i = 0; i < ages.size(); ++i)
    EXPECT_EQ(found.contains(std::to_string(i)), ages[i].second) << ages[i].first.count() << " ms";
}

TEST(DiscoverySnapshot, TellsApartNamesAndAddressesThatJoinAlike) {
  auto a = board_named("01", "Tahta");
  a.ip = IpAddress::v4(10, 0, 0, 2);
  auto b = board_named("01", "Tahta1");
  b.ip = IpAddress::v4(0, 0, 0, 2);
  EXPECT_NE(discovery_snapshot({a}), discovery_snapshot({b}));
  EXPECT_EQ(discovery_snapshot({a}), discovery_snapshot({a}));
}

platform::AdapterAddress adapter_v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  platform::AdapterAddress address;
  address.bytes = {a, b, c, d};
  return address;
}

TEST(DiscoveryBindAddresses, KeepsLanAddressesAndMergesOnlyNeighbours) {
  platform::AdapterAddress v6;
  v6.is_ipv6 = true;
  v6.bytes = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  std::vector<platform::AdapterAddress> adapters = {
      adapter_v4(192, 168, 1, 5), adapter_v4(192, 168, 1, 5), adapter_v4(10, 0, 0, 2),  adapter_v4(192, 168, 1, 5),
      adapter_v4(127, 0, 0, 1),   adapter_v4(169, 254, 10, 20), v6,                     adapter_v4(127, 1, 2, 3),
      adapter_v4(169, 253, 1, 1), adapter_v4(10, 0, 0, 2)};
  std::vector<std::string> got;
  for (const auto& address : discovery_bind_addresses(adapters)) got.push_back(to_string(address));
  EXPECT_EQ(got, (std::vector<std::string>{"192.168.1.5", "10.0.0.2", "192.168.1.5", "169.253.1.1", "10.0.0.2"}));
  EXPECT_EQ(lan_ipv4_addresses(adapters).size(), 6u);
}

// Runs `round` until `done` holds, for as long as a busy machine may need.
void eventually_rounds(const std::function<void()>& round, const std::function<bool()>& done) {
  // `done` is asked before the round as well, so a condition that already holds sends nothing. The
  // result of `eventually` is dropped: after 60 s without success it is the caller's next
  // assertion that fails.
  testing_support::eventually(
      [&] {
        if (done()) return true;
        round();
        return done();
      },
      std::chrono::seconds(60));
}

// A clock that tests move on by hand, on top of the real one.
struct TestClock {
  // Shared with the closures that fn() hands out, so advance() reaches each copy of them, also one
  // kept by a discovery thread, which is why the value is atomic.
  std::shared_ptr<std::atomic<std::int64_t>> offset_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  MonotonicClock fn() const {
    return [offset = offset_ms] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(*offset); };
  }
  void advance(std::chrono::milliseconds by) const { *offset_ms += by.count(); }
};

// The PC and its boards on loopback, inside a namespace of the test's own
// where a broadcast reaches the listeners bound to 0.0.0.0.
class LoopbackDiscovery : public testing::Test {
 protected:
  void SetUp() override {
    net.ip({"route", "add", "broadcast", "255.255.255.255", "dev", "lo", "src", "127.0.0.1"});
    options.hotspot_address = IpAddress::v4(127, 0, 0, 3);  // nobody listens there
    options.now = clock.fn();
  }

  // Call this before the first round: the board gets a free port, and options.port is set to it
  // afterwards. With several boards the rounds would follow the port of the last one started.
  sim::DiscoveryResponder start_board(sim::DiscoveryResponderOptions board) {
    board.discovery_port = 0;
    std::optional<sim::DiscoveryResponder> responder;
    // A socket belongs to the network namespace it was made in, so the responder has to be started
    // inside net.run to hear this test's queries.
    net.run([&] {
      auto started = sim::DiscoveryResponder::start(std::move(board));
      ASSERT_TRUE(started) << started.error();
      responder.emplace(std::move(*started));
    });
    // A failed ASSERT inside the lambda leaves only the lambda. The exception stops the test here,
    // before the empty optional is dereferenced.
    if (!responder) throw std::runtime_error("no responder");
    options.port = responder->port();
    return std::move(*responder);
  }

  // Rounds until `done` holds; a reply that a busy machine delays past one
  // round's gathering is taken by a later one.
  void rounds_until(const std::function<bool()>& done) {
    eventually_rounds([&] { net.run([&] { discovery_round(discovery, options); }); }, done);
  }

  NetNamespace net;
  Discovery discovery;
  DiscoveryOptions options;
  TestClock clock;
};

TEST_F(LoopbackDiscovery, OddRepliesAreIgnoredAndGoodOnesKept) {
  // A name of 600 characters makes the reply too long. It has to be dropped whole and not listed
  // under a shortened name.
  Bytes oversized = sim::discovery_reply(board_id(0x30), 47800, std::string(600, 'x'));
  Bytes short_reply = sim::discovery_reply(board_id(0x40), 47800, "");
  short_reply.pop_back();
  Bytes wrong_magic = sim::discovery_reply(board_id(0x50), 47800, "y");
  wrong_magic[0] = 'W';
  auto odd = board_options(0x10, "", 0);
  // Four of these must leave no trace, among them the text of a query, which another PC would
  // send. Only the last two may be listed, and the exact count of 2 below shows it.
  odd.raw_replies = {oversized,     short_reply, wrong_magic, bytes_of("VELMIRA?"), reply_bytes(0xB8, 0xBA, ""),
                     sim::discovery_reply(board_id(0x10), 5000, "Sınıf 9-B")};
  auto responder = start_board(odd);
  const std::string id_10 = hex_encode(board_id(0x10));
  rounds_until([&] { return find_discovered(discovery, ID_A0) && find_discovered(discovery, id_10); });

  auto boards = list_discovered(discovery);
  // The empty name sorts before the other one, so the hand-made reply comes first.
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].id, ID_A0);
  EXPECT_EQ(boards[0].name, "");
  EXPECT_EQ(boards[0].port, 47800);
  EXPECT_EQ(boards[1].id, id_10);
  EXPECT_EQ(boards[1].name, "Sınıf 9-B");
  EXPECT_EQ(boards[1].port, 5000);
  EXPECT_EQ(to_string(boards[1].ip), "127.0.0.1");
}

TEST_F(LoopbackDiscovery, HotspotAddressThatIsAlsoAProbeIsAskedTwice) {
  // A listener bound to 127.0.0.1 hears unicast only, never the broadcast.
  int sink = -1;
  sockaddr_in sink_address{};
  net.run([&] {
    sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sink_address.sin_family = AF_INET;
    sink_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&sink_address), sizeof sink_address), 0);
    // The bind asked for port 0, so the kernel chose one; getsockname writes it back into
    // sink_address, where both options.port and the marker take it from.
    socklen_t size = sizeof sink_address;
    ::getsockname(sink, reinterpret_cast<sockaddr*>(&sink_address), &size);
  });
  ASSERT_GE(sink, 0);
  options.port = ntohs(sink_address.sin_port);
  options.hotspot_address = IpAddress::v4(127, 0, 0, 1);
  set_probe_addresses(discovery, {*parse_ip_address("::1"), IpAddress::v4(127, 0, 0, 1)});
  net.run([&] { discovery_round(discovery, options); });

  // Everything the round sent is on its way; a marker sent now comes after it.
  net.run([&] {
    int marker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::sendto(marker, "END", 3, 0, reinterpret_cast<sockaddr*>(&sink_address), sizeof sink_address);
    ::close(marker);
  });
  int queries = 0;
  // Reading on until the marker, and not just until two queries have come, lets a surplus third
  // one be counted. The 30 s of poll are used up only when something is missing.
  for (;;) {
    pollfd wait{sink, POLLIN, 0};
    ASSERT_EQ(::poll(&wait, 1, 30000), 1) << "nothing arrived";
    char buffer[64];
    ssize_t n = ::recv(sink, buffer, sizeof buffer, 0);
    // A failed recv returns -1, which is raised to 0: the empty text then fails the comparison
    // below, where a negative length would turn into a huge one.
    std::string datagram(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (datagram == "END") break;
    EXPECT_EQ(datagram, "VELMIRA?");
    ++queries;
  }
  ::close(sink);
  EXPECT_EQ(queries, 2);
}

TEST_F(LoopbackDiscovery, CycleAsksForRepaintOnlyWhenTheListChanges) {
  auto repaints = std::make_shared<std::atomic<int>>(0);
  RepaintCallback repaint = [repaints] { ++*repaints; };
  // Optional so that the test can stop the board later by resetting it.
  std::optional<sim::DiscoveryResponder> board =
      start_board(board_options(0x20, "Tahta", 47800));
  bool changed = false;
  // Cycles before the board's first answer see the empty list unchanged and return false, so the
  // repaint count is still exactly 1 when the loop ends.
  eventually_rounds([&] { net.run([&] { changed = discovery_cycle(discovery, options, repaint); }); },
                    [&] { return changed; });
  ASSERT_TRUE(changed);
  EXPECT_EQ(*repaints, 1);

  // Even if the board's answer comes too late for this cycle, its entry is not yet ten seconds old
  // and stays, so the list is the same either way.
  net.run([&] { changed = discovery_cycle(discovery, options, repaint); });
  EXPECT_FALSE(changed);
  EXPECT_EQ(*repaints, 1);

  // The board must be stopped before the clock moves, since a new answer would refresh its entry.
  // Ten seconds is exactly the age at which an entry is dropped.
  board.reset();
  clock.advance(10s);
  net.run([&] { changed = discovery_cycle(discovery, options, repaint); });
  EXPECT_TRUE(changed);
  EXPECT_EQ(*repaints, 2);
  EXPECT_TRUE(list_discovered(discovery).empty());
}

bool has_thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread that ends between the listing and this open just yields no line and is passed over.
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

TEST_F(LoopbackDiscovery, StartedThreadFindsABoardAndAsksForRepaint) {
  auto board = start_board(board_options(0x60, "Tahta 3", 47810));
  struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    int repaints = 0;
  };
  // The callback holds a share of it, so a repaint that arrives while the test is returning still
  // finds the mutex alive.
  auto signal = std::make_shared<Signal>();
  Discovery started;
  // A thread inherits the network namespace of the one that creates it, so discovery has to be
  // started in here to work among the test's boards.
  net.run([&] {
    started = start_discovery(
        [signal] {
          std::lock_guard lock(signal->mutex);
          ++signal->repaints;
          signal->changed.notify_all();
        },
        options);
  });
  std::unique_lock lock(signal->mutex);
  ASSERT_TRUE(signal->changed.wait_for(lock, 60s, [&] { return signal->repaints > 0; }));
  // The callback locks the same mutex on each repaint; keeping it through the checks would hold up
  // the thread that calls it.
  lock.unlock();
  auto found = find_discovered(started, hex_encode(board_id(0x60)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Tahta 3");
  EXPECT_EQ(found->port, 47810);
  EXPECT_TRUE(has_thread_named("tahta-bulma"));
}

// A PC with two network cards: board A on the first segment, which answers
// broadcasts from two addresses, and board B on the second, which listens on
// its own address only and so is found only when asked directly.
TEST(DiscoveryAcrossHosts, FindsBoardsByBroadcastAndByProbe) {
  NetNamespace pc, board_a, board_b;
  testing_support::connect_namespaces(pc, "pc0", "10.213.1.1/24", board_a, "tahta0", "10.213.1.2/24");
  board_a.ip({"address", "add", "10.213.1.3/24", "dev", "tahta0"});
  testing_support::connect_namespaces(pc, "pc1", "10.213.2.1/24", board_b, "tahta0", "10.213.2.2/24");

  std::optional<sim::DiscoveryResponder> a, b;
  board_a.run([&] {
    auto options = board_options(0xA0, "Fizik Lab", 47800);
    options.also_reply_from = {"10.213.1.3"};
    auto started = sim::DiscoveryResponder::start(options);
    ASSERT_TRUE(started) << started.error();
    a.emplace(std::move(*started));
  });
  board_b.run([&] {
    auto started = sim::DiscoveryResponder::start(board_options(0xB0, "Kimya", 47900, "10.213.2.2"));
    ASSERT_TRUE(started) << started.error();
    b.emplace(std::move(*started));
  });
  // The assertions inside the lambdas end only those lambdas, so both boards are checked once more
  // before the test uses them.
  ASSERT_TRUE(a && b);

  Discovery discovery;
  DiscoveryOptions options;  // the real broadcast address and port: nothing leaves these namespaces
  // No host here has this address, so a board that turns up was found by the broadcast or by a
  // probe.
  options.hotspot_address = IpAddress::v4(10, 213, 9, 9);
  const std::string id_a = hex_encode(board_id(0xA0)), id_b = hex_encode(board_id(0xB0));
  auto rounds_until = [&](const std::function<bool()>& done) {
    eventually_rounds([&] { pc.run([&] { discovery_round(discovery, options); }); }, done);
  };

  rounds_until([&] { return find_discovered(discovery, id_a).has_value(); });
  auto found_a = find_discovered(discovery, id_a);
  ASSERT_TRUE(found_a);
  EXPECT_EQ(found_a->name, "Fizik Lab");
  EXPECT_EQ(found_a->port, 47800);
  // Both answers carry the same id and either may be the one kept, so the test accepts both
  // addresses.
  const auto a_ip = to_string(found_a->ip);
  EXPECT_TRUE(a_ip == "10.213.1.2" || a_ip == "10.213.1.3") << a_ip;
  EXPECT_FALSE(find_discovered(discovery, id_b));
  EXPECT_EQ(b->queries(), 0u);

  set_probe_addresses(discovery, {IpAddress::v4(10, 213, 2, 2), IpAddress::v4(10, 213, 1, 2)});
  rounds_until([&] { return find_discovered(discovery, id_b).has_value(); });
  auto found_b = find_discovered(discovery, id_b);
  ASSERT_TRUE(found_b);
  EXPECT_EQ(found_b->name, "Kimya");
  EXPECT_EQ(found_b->port, 47900);
  EXPECT_EQ(to_string(found_b->ip), "10.213.2.2");
  // A answered every query from two addresses, to the broadcast and to the probe: still one entry.
  auto boards = list_discovered(discovery);
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].id, id_a);
  EXPECT_EQ(boards[1].id, id_b);
  EXPECT_GE(a->queries(), 2u);
}

// A machine on the classroom network that answers every query with
// thousands of made-up boards: the list stays bounded, keeps what it listed
// and still takes a saved board, with one warning a cycle.
TEST(DiscoveryFlood, KeepsTheListBoundedWithTheListedAndSavedBoards) {
  // Two flooding machines on two segments: more made-up replies reach the
  // PC than one socket's buffer holds at once.
  NetNamespace pc, flood, flood2, listed, saved;
  testing_support::connect_namespaces(pc, "pc0", "10.213.3.1/24", flood, "sel0", "10.213.3.2/24");
  testing_support::connect_namespaces(pc, "pc3", "10.213.6.1/24", flood2, "sel0", "10.213.6.2/24");
  testing_support::connect_namespaces(pc, "pc1", "10.213.4.1/24", listed, "tahta0", "10.213.4.2/24");
  testing_support::connect_namespaces(pc, "pc2", "10.213.5.1/24", saved, "tahta0", "10.213.5.2/24");
  auto start_in = [](const NetNamespace& where, sim::DiscoveryResponderOptions options) {
    std::optional<sim::DiscoveryResponder> responder;
    where.run([&] {
      auto started = sim::DiscoveryResponder::start(std::move(options));
      ASSERT_TRUE(started) << started.error();
      responder.emplace(std::move(*started));
    });
    if (!responder) throw std::runtime_error("no responder");
    return std::move(*responder);
  };

  Discovery discovery;
  DiscoveryOptions options;  // the real broadcast address and port: nothing leaves these namespaces
  options.hotspot_address = IpAddress::v4(10, 213, 9, 9);
  // Limited by a number of rounds and not by time; if the condition stays false, the assertion
  // after the call reports it.
  auto rounds_until = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 15 && !done(); ++i) pc.run([&] { discovery_round(discovery, options); });
  };
  const std::string listed_id = hex_encode(board_id(0xA0)), saved_id = hex_encode(board_id(0xB0));
  // This board has to be on the list before the flood starts, since the test is about an entry
  // already listed not being pushed out.
  auto listed_board = start_in(listed, board_options(0xA0, "Fizik Lab", 47800));
  rounds_until([&] { return find_discovered(discovery, listed_id).has_value(); });
  ASSERT_TRUE(find_discovered(discovery, listed_id));

  auto made_up = [](std::uint32_t first) {
    auto options = board_options(0x10, "", 47800);
    for (std::uint32_t i = first; i < first + 3000; ++i) {
      auto id = board_id(0x10);
      // The number overwrites the first four id bytes, so each reply counts as a board of its own.
      // The ranges 0 to 2999 and 100000 to 102999 do not meet, which makes 6000 made-up boards for
      // the two machines together.
      std::memcpy(id.data(), &i, sizeof i);
      options.raw_replies.push_back(sim::discovery_reply(id, 47800, "Sahte " + std::to_string(i)));
    }
    return options;
  };
  auto flood_host = start_in(flood, made_up(0));
  auto flood_host2 = start_in(flood2, made_up(100000));
  rounds_until([&] { return list_discovered(discovery).size() >= MAX_DISCOVERED_BOARDS; });
  ASSERT_EQ(list_discovered(discovery).size(), MAX_DISCOVERED_BOARDS);

  // The saved id is what lets this board onto a full list. It comes on top of the limit, hence
  // MAX_DISCOVERED_BOARDS + 1 below, and nobody has to give way for it.
  set_saved_board_ids(discovery, {saved_id});
  auto saved_board = start_in(saved, board_options(0xB0, "Kimya", 47900));
  // Opened only after the list has filled, so the warnings compared with `rounds` come from the
  // rounds counted below.
  logging::ScopedCapture log(logging::Level::warn);
  int rounds = 0;
  for (; rounds < 15 && !find_discovered(discovery, saved_id); ++rounds)
    pc.run([&] { discovery_round(discovery, options); });
  ASSERT_TRUE(find_discovered(discovery, saved_id));
  EXPECT_TRUE(find_discovered(discovery, listed_id));
  EXPECT_EQ(list_discovered(discovery).size(), MAX_DISCOVERED_BOARDS + 1);
  auto warnings = log.lines();
  EXPECT_GE(warnings.size(), 1u);
  // A round that turns away thousands of replies may add one line at most; a warning for each
  // reply would go far past this bound.
  EXPECT_LE(warnings.size(), static_cast<std::size_t>(rounds));
  for (const auto& line : warnings)
    EXPECT_TRUE(line.starts_with("WARN zerlavo_vedovizi::kesif: Yakındaki tahta listesi dolu (300 tahta); "))
        << line;
  EXPECT_GE(flood_host.queries(), 1u);
}

}  // namespace
