// Gives the demo project a song with a short history, made through the
// running daemon: synthetic sets from the fixture builder are saved into the
// project folder one by one (each waited for through the daemon's
// save_detected events until it is committed), and the variation, the song
// version and the album version are made with the daemon's own commands.
// Every reply field read is checked first: a daemon that answers otherwise
// ends the tool with a message, never a crash. Ends by asking for the merge plan of the
// variation into main, which holds a pick: both renamed one track.
// Usage: tarno-demo-sets <project folder> <project name> <daemon socket>
// Does nothing when the project already has the demo song.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fixtures/daemon_process.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/triple_builder.hpp"
#include "json/json.hpp"

namespace {

using namespace std::chrono_literals;
using tarno::json::Value;
namespace fixtures = tarno::testing;

constexpr const char* kSong = "Demo Song.als";
constexpr const char* kVariation = "chorus idea";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reply's field `key` when it holds the kind `is` checks for.
const Value& field(const Value& reply, std::string_view key, bool (Value::*is)() const) {
  const Value* found = reply.is_object() ? reply.find(key) : nullptr;
  if (found == nullptr || !(found->*is)())
    throw Failure("the daemon's reply lacks '" + std::string(key) + "': " + tarno::json::write(reply));
  return *found;
}
const tarno::json::Array& array_at(const Value& reply, std::string_view key) {
  return field(reply, key, &Value::is_array).as_array();
}
const std::string& string_at(const Value& reply, std::string_view key) {
  return field(reply, key, &Value::is_string).as_string();
}

class Demo {
 public:
  Demo(std::filesystem::path folder, std::string project, const std::filesystem::path& socket)
      : folder_(std::move(folder)), project_(std::move(project)), client_(socket, 30s) {
    if (!client_.connected()) throw Failure("no daemon answers on " + socket.string());
  }

  // One request; the reply as it came, an error reply included.
  Value exchange(tarno::json::Object fields) {
    const std::string line = tarno::json::write(Value(std::move(fields)));
    auto reply = client_.request(line, 60s);
    if (!reply) throw Failure("no reply to " + line);
    auto parsed = tarno::json::parse(*reply);
    if (!parsed) throw Failure("unreadable reply to " + line);
    (void)string_at(*parsed, "type");
    return std::move(*parsed);
  }
  // One request; the reply, or a failure with the daemon's message.
  Value request(tarno::json::Object fields) {
    const std::string line = tarno::json::write(Value(fields));
    Value reply = exchange(std::move(fields));
    if (string_at(reply, "type") == "error") throw Failure(line + ": " + string_at(reply, "message"));
    return reply;
  }
  tarno::json::Object keys(const char* cmd, tarno::json::Object more) const {
    more.insert(more.begin(), {"repo", project_});
    more.insert(more.begin(), {"cmd", cmd});
    return more;
  }
  Value command(const char* cmd, tarno::json::Object more = {}) { return request(keys(cmd, std::move(more))); }

  bool hasSong() {
    Value status = request({{"cmd", "status"}});
    for (const Value& repo : array_at(status, "repos")) {
      if (string_at(repo, "name") != project_) continue;
      for (const Value& file : array_at(repo, "file_states"))
        if (string_at(file, "filename") == kSong) return true;
      return false;
    }
    throw Failure("the daemon has no project named " + project_);
  }

  // Short variation name → its tip.
  std::map<std::string, std::string> heads() {
    std::map<std::string, std::string> found;
    const Value reply = exchange(keys("variation_list", {{"file", kSong}}));
    if (string_at(reply, "type") == "error") return found;  // no history yet
    for (const Value& branch : array_at(reply, "branches"))
      found[string_at(branch, "name")] = string_at(branch, "head_commit");
    return found;
  }

  // Writes the set as a save from Live and waits until the daemon committed
  // it on `variation`: each save_detected event is a commit to look at.
  void save(const fixtures::SetSpec& spec, const std::string& variation, const char* what) {
    const auto before = heads();
    const auto old = before.find(variation);
    std::ofstream out(folder_ / kSong, std::ios::binary | std::ios::trunc);
    out << fixtures::gzip_text(fixtures::lean_set_xml(spec));
    out.close();
    if (!out) throw Failure("cannot write " + (folder_ / kSong).string());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (true) {
      const auto now = heads();
      const auto tip = now.find(variation);
      if (tip != now.end() && (old == before.end() || tip->second != old->second)) {
        std::printf("  saved: %s (%s)\n", what, variation.c_str());
        return;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !client_.wait_event("\"save_detected\"", left))
        throw Failure(std::string("the daemon did not commit the save: ") + what);
    }
  }

 private:
  std::filesystem::path folder_;
  std::string project_;
  fixtures::DaemonClient client_;
};

fixtures::SetTrack& track(fixtures::SetSpec& spec, const std::string& id) {
  for (auto& t : spec.tracks)
    if (t.id == id) return t;
  throw Failure("no track " + id);
}

void run(Demo& demo) {
  fixtures::SetSpec main = fixtures::lean_set();
  demo.save(main, "main", "first sketch");
  main.tempo = 124;
  track(main, "10").volume = 0.7;
  demo.save(main, "main", "faster, quieter bass");
  demo.command("song_version_create", {{"file", kSong}, {"name", "demo v1"}});
  std::printf("  song version: demo v1\n");

  // The variation starts from main's tip and gets its own save.
  demo.command("branch_track", {{"file", kSong}, {"name", kVariation}});
  std::string variation;
  for (const auto& [name, tip] : demo.heads())
    if (name != "main") variation = name;
  fixtures::SetSpec chorus = main;
  track(chorus, "11").name = "Chorus Keys";
  fixtures::SetTrack lead{.kind = fixtures::SetTrackKind::Midi, .id = "13", .name = "Chorus Lead", .color = 9};
  lead.clips = {fixtures::SetClip{.id = "1", .name = "Hook", .start = 16, .length = 8,
                                  .notes = {{72, 0, 1, 100}, {74, 1, 1, 100}, {76, 2, 2, 100}}}};
  chorus.tracks.insert(chorus.tracks.end() - 1, lead);  // before the return track
  demo.save(chorus, variation, "chorus lead added, keys renamed");

  // Back on main, which renames the same track its own way. A save right
  // after the switch's own write is still the musician's: the daemon hides
  // only the bytes it wrote.
  demo.command("checkout_track", {{"file", kSong}, {"branch", "main"}});
  track(main, "11").name = "Verse Keys";
  demo.save(main, "main", "keys renamed");

  demo.command("version_create", {{"name", "first demo mix"}, {"note", "main with the verse keys"}});
  std::printf("  album version: first demo mix\n");

  Value plan = demo.command("merge_plan", {{"file", kSong}, {"from", variation}, {"into", "main"}});
  const auto& picks = array_at(plan, "picks");
  std::printf("  merge plan %s -> main: %zu changes, %zu picks\n", variation.c_str(),
              array_at(plan, "changes").size(), picks.size());
  if (picks.empty()) throw Failure("the merge plan of the variation into main holds no pick");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tarno-demo-sets <project folder> <project name> <daemon socket>\n");
    return 2;
  }
  try {
    Demo demo(argv[1], argv[2], argv[3]);
    if (demo.hasSong()) {
      std::printf("The demo song is already in %s.\n", argv[2]);
      return 0;
    }
    std::printf("Writing the demo song \"%s\" into %s:\n", kSong, argv[2]);
    run(demo);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarno-demo-sets: %s\n", e.what());
    return 1;
  }
}
