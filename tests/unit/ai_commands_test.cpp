// The AI assistant's commands against stand-in providers on loopback: the exact request bytes and
// headers, the provider and key choice, every failure's message, the time-out of a provider that
// never answers, and the saving of generated files (server.properties validated, its managed keys
// kept and a revision recorded first; a model's file name never leaving the folder).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "claude_client/api_keys.h"
#include "claude_client/assistant.h"
#include "claude_client/prompts.h"
#include "claude_client/provider.h"
#include "platform/secret_service.h"
#include "settings/app_settings.h"
#include "settings/credentials.h"
#include "support/ai_providers.h"
#include "support/files.h"
#include "support/jars.h"
#include "support/server_folder.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::AiProviders;
using test::StandInReply;

struct AiCommands : test::ServerFolderTest {
  AiProviders ai;
  void SetUp() override {
    ServerFolderTest::SetUp();
    ai.point(app);
  }
  test::Answer run(const std::string& name, nlohmann::json args) {
    return test::call(app, command_registry(), name, std::move(args));
  }
  test::Answer analyze(const std::string& excerpt) { return run("analyze_log", {{"excerpt", excerpt}}); }
};

TEST_F(AiCommands, AnthropicRequestIsExact) {
  ASSERT_TRUE(save_api_key(app, "sk-ant-test").ok());
  ai.anthropic(AiProviders::anthropic_answer("\n\n  It crashed. "));
  const auto a = analyze("line \"one\"\nline two");
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, R"("\n\n  It crashed. ")");  // unchanged

  const auto r = ai.last();
  EXPECT_EQ(r.target, "/anthropic/v1/messages");
  EXPECT_EQ(r.body,
            std::string(R"({"max_tokens":1024,"messages":[{"content":"line \"one\"\nline two","role":"user"}],)") +
                R"("model":"claude-sonnet-5","system":")" + std::string(kLogSystemPrompt) + R"("})");
  EXPECT_EQ(r.header("x-api-key"), "sk-ant-test");
  EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header_count("content-type"), 1u);
  EXPECT_FALSE(r.header("Authorization"));
  EXPECT_FALSE(r.header("Accept-Language"));  // not the shared client
  // Header order as sent: the key, the version, the content type.
  std::vector<std::string> names;
  for (const auto& [k, v] : r.headers)
    if (k == "x-api-key" || k == "anthropic-version" || k == "content-type") names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"x-api-key", "anthropic-version", "content-type"}));
}

TEST_F(AiCommands, OpenRouterRequestIsExact) {
  ASSERT_TRUE(set_ai_provider(app, "openrouter").ok());
  ASSERT_TRUE(save_openrouter_key(app, "sk-or-1").ok());
  ASSERT_TRUE(set_openrouter_model(app, "openai/gpt-5").ok());
  ai.openrouter(AiProviders::openrouter_answer("pvp=false\n"));
  const auto a = run("generate_config", {{"description", "no pvp"}, {"serverFolder", nullptr}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(a.payload, R"("pvp=false\n")");
  const auto r = ai.last();
  EXPECT_EQ(r.target, "/openrouter/api/v1/chat/completions");
  EXPECT_EQ(r.body, R"({"messages":[{"content":")" + std::string(kConfigSystemPrompt) +
                        R"(","role":"system"},{"content":"no pvp","role":"user"}],"model":"openai/gpt-5"})");
  EXPECT_EQ(r.header("Authorization"), "Bearer sk-or-1");
  EXPECT_EQ(r.header_count("content-type"), 1u);
  EXPECT_FALSE(r.header("x-api-key"));
}

TEST_F(AiCommands, ProviderAndKeyChoice) {
  ASSERT_TRUE(save_api_key(app, "sk-ant").ok());
  struct Case {
    const char* provider;
    bool openrouter_key;
    std::string expect;  // "anthropic", "openrouter" or the error
  };
  const std::vector<Case> cases = {
      {"OpenRouter", false, "anthropic"},  // only the exact word selects OpenRouter
      {"something", false, "anthropic"},
      {"openrouter", false, "No OpenRouter API key set. Add one in Settings."},
      {"openrouter", true, "openrouter"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_ai_provider(app, c.provider).ok());
    if (c.openrouter_key) ASSERT_TRUE(save_openrouter_key(app, "k").ok());
    const size_t before = ai.http.request_count();
    const auto a = analyze("x");
    if (c.expect == "anthropic" || c.expect == "openrouter") {
      ASSERT_TRUE(a.ok) << c.provider << ": " << a.payload;
      EXPECT_NE(ai.last().target.find(c.expect), std::string::npos) << c.provider;
    } else {
      EXPECT_EQ(a.payload, c.expect);
      EXPECT_EQ(ai.http.request_count(), before);  // no request without a key
    }
  }
  ASSERT_TRUE(set_ai_provider(app, "anthropic").ok());
  ASSERT_TRUE(clear_api_key(app).ok());
  EXPECT_EQ(analyze("x").payload, "No Anthropic API key set. Add one in Settings.");
}

TEST_F(AiCommands, ProviderFailuresBecomeMessages) {
  ASSERT_TRUE(save_api_key(app, "sk-ant").ok());
  ASSERT_TRUE(save_openrouter_key(app, "sk-or").ok());
  const std::string unauthorized =
      R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
  struct Case {
    const char* provider;
    StandInReply reply;
    std::string message;  // a prefix for parse failures (the reader's text follows)
  };
  const std::vector<Case> cases = {
      {"anthropic", StandInReply::json(unauthorized, 401), "Anthropic API error (401 Unauthorized): " + unauthorized},
      {"anthropic", StandInReply::json("slow down", 429), "Anthropic API error (429 Too Many Requests): slow down"},
      {"openrouter", StandInReply::json("", 500), "OpenRouter API error (500 Internal Server Error): "},
      {"anthropic", StandInReply::json("oops", 599), "Anthropic API error (599 <unknown status code>): oops"},
      {"anthropic", StandInReply::json("<html>"), "Failed to parse Anthropic response: "},
      {"anthropic", StandInReply::json(R"({"content":[{"type":"tool_use"},{"type":"text","text":"late"}]})"),
       "Failed to parse Anthropic response: "},
      {"openrouter", StandInReply::json(R"({"choices":[{"message":{"content":null}}]})"),
       "Failed to parse OpenRouter response: "},
      {"anthropic", StandInReply::json(R"({"content":[]})"), "Anthropic response had no content"},
      {"openrouter", StandInReply::json(R"({"choices":[]})"), "OpenRouter response had no choices"},
      {"anthropic", StandInReply{.raw = std::string("garbage\r\n\r\n")}, "Request to Anthropic failed: "},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_ai_provider(app, c.provider).ok());
    if (std::string(c.provider) == "anthropic") ai.anthropic(c.reply);
    else ai.openrouter(c.reply);
    const auto a = analyze("x");
    EXPECT_FALSE(a.ok) << c.message;
    if (c.message.ends_with(": ") && c.message.find("API error") == std::string::npos) {
      EXPECT_TRUE(a.payload.starts_with(c.message) && a.payload.size() > c.message.size()) << a.payload;
    } else {
      EXPECT_EQ(a.payload, c.message);
    }
  }

  // Several blocks: the first one's text only.
  ASSERT_TRUE(set_ai_provider(app, "anthropic").ok());
  ai.anthropic(StandInReply::json(R"({"content":[{"type":"text","text":"one"},{"type":"text","text":"two"}]})"));
  EXPECT_EQ(analyze("x").payload, R"("one")");
}

TEST_F(AiCommands, AProviderThatIsDownOrSilentIsReportedInTime) {
  ASSERT_TRUE(save_api_key(app, "sk-ant").ok());
  app.part<AiRequestLimits>().total = std::chrono::seconds(1);
  ai.anthropic(StandInReply{.never_answer = true});
  const auto slow = analyze("x");
  EXPECT_EQ(slow.payload,
            "Request to Anthropic failed: no answer within 1 second (time-out); the provider may be overloaded, try "
            "again later");

  app.endpoints().set("anthropic", "http://127.0.0.1:1");  // nothing listens there
  const auto down = analyze("x");
  EXPECT_TRUE(down.payload.starts_with("Request to Anthropic failed: ")) << down.payload;
}

TEST_F(AiCommands, TheLogIsCutToItsLast12000Characters) {
  ASSERT_TRUE(save_api_key(app, "k").ok());
  const std::string tail(12000, 'b');
  ASSERT_TRUE(analyze(std::string(8000, 'a') + tail).ok);
  EXPECT_TRUE(nlohmann::json::parse(ai.last().body)["messages"][0]["content"] ==
              "...[truncated, showing last 12000 characters]...\n" + tail);
}

// A Paper server with more API classes than a prompt lists.
struct AiPluginServer : AiCommands {
  void SetUp() override {
    AiCommands::SetUp();
    test::JarEntries entries;
    for (int i = 0; i < 240; ++i) entries.push_back({"org/bukkit/event/E" + std::to_string(1000 + i) + ".class", "x"});
    entries.push_back({"org/bukkit/plugin/java/JavaPlugin.class", "x"});
    test::make_jar(server / "paper.jar", entries);
    ASSERT_TRUE(save_api_key(app, "k").ok());
  }
};

TEST_F(AiPluginServer, PluginPromptCarriesTheServerAndImportsAreCheckedAgainstEveryClass) {
  const std::string code =
      "import org.bukkit.plugin.java.JavaPlugin;\nimport org.bukkit.event.E1239;\nimport org.bukkit.event.Nope;\n"
      "public class Heal extends JavaPlugin {}\n";
  ai.anthropic(AiProviders::anthropic_answer("FILENAME: Heal.java\n\n" + code));
  const auto a = run("generate_plugin", {{"description", "heal"}, {"serverFolder", folder}});
  ASSERT_TRUE(a.ok) << a.payload;
  const auto plugin = nlohmann::json::parse(a.payload);
  EXPECT_EQ(plugin["filename"], "Heal.java");
  EXPECT_EQ(plugin["code"], code);
  // JavaPlugin sorts after the 200 listed event classes and E1239 is beyond the cut too: neither is
  // reported; only the invented class is.
  EXPECT_EQ(plugin["warning"],
            "Automated sanity check found possible problems: imported class \"org.bukkit.event.Nope\" was not found "
            "when scanning this server's actual installed jars - it may not exist; verify it before using this code. "
            "Review the code carefully before using it.");

  const std::string system = ai.last_system();
  EXPECT_TRUE(system.starts_with(std::string(kPluginSystemPrompt) + "\n\nContext about the target server"));
  EXPECT_NE(system.find("Detected server platform: Paper\n"), std::string::npos);
  EXPECT_NE(system.find("that in a comment:\norg.bukkit.event.E1000\n"), std::string::npos);
  EXPECT_TRUE(system.ends_with("\norg.bukkit.event.E1199"));  // 200 listed
  EXPECT_EQ(run("rescan_server_context", {{"folder", folder}}).payload, "200");
}

TEST_F(AiCommands, PluginWithoutFolderOrJar) {
  ASSERT_TRUE(save_api_key(app, "k").ok());
  ai.anthropic(AiProviders::anthropic_answer("import org.bukkit.event.Nope;\nclass X {}"));
  for (const nlohmann::json& args :
       {nlohmann::json{{"description", "d"}}, nlohmann::json{{"description", "d"}, {"serverFolder", nullptr}}}) {
    const auto a = run("generate_plugin", args);
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(
        a.payload,
        R"({"filename":"GeneratedPlugin.java","code":"import org.bukkit.event.Nope;\nclass X {}","warning":null})");
    EXPECT_EQ(ai.last_system(), kPluginSystemPrompt);
  }
  // A folder without any jar: no context, no class list, and the rescan says why.
  ASSERT_TRUE(run("generate_config", {{"description", "d"}, {"serverFolder", folder}}).ok);
  EXPECT_EQ(ai.last_system(), kConfigSystemPrompt);
  EXPECT_EQ(run("rescan_server_context", {{"folder", folder}}).payload, "Could not find a server jar in this folder.");

  // A server jar without API classes: the no-classes paragraph, and a rescan of 0 with a cache.
  test::make_jar(server / "fabric-server-launch.jar", {{"net/fabricmc/loader/Main.class", "x"}});
  ASSERT_TRUE(run("generate_plugin", {{"description", "d"}, {"serverFolder", folder}}).ok);
  EXPECT_NE(ai.last_system().find("\n\nNo verified classes were found scanning this server's jars"), std::string::npos);
  EXPECT_EQ(run("rescan_server_context", {{"folder", folder}}).payload, "0");
  EXPECT_EQ(nlohmann::json::parse(test::read_file(server / "kettleway-memory.json"))["classes"],
            nlohmann::json::array());
}

// ---- saving

TEST_F(AiCommands, GeneratedPropertiesAreValidatedAndKeepManagedKeys) {
  const std::string current =
      "#Minecraft server properties\nserver-port=25570\nenable-rcon=true\nrcon.port=25580\n"
      "rcon.password=s3cret\npvp=true\nmotd=Old\n";
  test::write_file(server / "server.properties", current);
  const std::string generated =
      "```properties\n# made for you\npvp=false\nserver-port=25565\nrcon.password=\n"
      "difficulty=hard\nmotd=A \\u00e9 server\n```\n";
  const auto a = call("write_generated_file", {{"filename", "server.properties"}, {"contents", generated}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(test::read_file(server / "server.properties"),
            "# made for you\npvp=false\ndifficulty=hard\nmotd=A \\u00e9 server\nserver-port=25570\nenable-rcon=true\n"
            "rcon.port=25580\nrcon.password=s3cret\n");
  // The old file was kept as a revision first.
  const auto revisions =
      nlohmann::json::parse(call("list_config_revisions", {{"filePath", "server.properties"}}).payload);
  ASSERT_EQ(revisions.size(), 1u);
  EXPECT_EQ(revisions[0]["file_path"], "server.properties");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"Sure! Here is your file:\npvp=false\n", "line 1 (Sure! Here is your file:) is not a key=value setting."},
      {"pvp=false\npvp=true\n", "line 2 (pvp=true) sets pvp a second time."},
      {"=x\n", "line 1 (=x) has no plain setting name before the \"=\"."},
      {"bad key=1\n", "line 1 (bad key=1) has no plain setting name before the \"=\"."},
      {"motd=a\x01z\n", "line 1 (motd=a\x01z) holds a control character."},
  };
  const std::string saved = test::read_file(server / "server.properties");
  for (const auto& [text, why] : refused) {
    const auto r = call("write_generated_file", {{"filename", "server.properties"}, {"contents", text}});
    EXPECT_EQ(r.payload, "The generated file isn't a valid server.properties, nothing was written: " + why);
  }
  for (const std::string empty : {"", "```\n```\n", "# only a comment\n"})
    EXPECT_EQ(call("write_generated_file", {{"filename", "server.properties"}, {"contents", empty}}).payload,
              "The generated file holds no settings, nothing was written.");
  EXPECT_EQ(test::read_file(server / "server.properties"), saved);
  EXPECT_EQ(nlohmann::json::parse(call("list_config_revisions", {{"filePath", "server.properties"}}).payload).size(),
            1u);
}

TEST_F(AiCommands, GeneratedFilesStayInTheFolder) {
  const auto a = call("write_generated_file", {{"filename", "Heal.java"}, {"contents", "class Heal {}"}});
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(test::read_file(server / "Heal.java"), "class Heal {}");
  // Each one names a file beside the server folder, inside the test's own folder.
  for (const std::string& name :
       {std::string("../escape.java"), (dir.path() / "abs.java").string(), std::string("plugins/../../x.java")}) {
    EXPECT_EQ(call("write_generated_file", {{"filename", name}, {"contents", "x"}}).payload,
              "Refusing unsafe path: " + name);
  }
  for (const char* escaped : {"escape.java", "abs.java", "x.java"}) EXPECT_FALSE(fs::exists(dir.path() / escaped));
  // A name from the assistant passes the rule of names the user types.
  EXPECT_EQ(call("write_generated_file", {{"filename", "plugins/a\nb\u202e.java"}, {"contents", "x"}}).payload,
            "Refusing unsafe file name: A name can't contain line breaks or other control characters.");
  EXPECT_EQ(call("write_generated_file", {{"filename", "ab\u202e.java"}, {"contents", "x"}}).payload,
            "Refusing unsafe file name: A name can't contain bidirectional text controls.");
  // The server's own file reached by another spelling is still checked as server.properties.
  EXPECT_FALSE(call("write_generated_file", {{"filename", "./server.properties"}, {"contents", "junk"}}).ok);
}

// A reply can be steered by a log it was shown: whatever file it names, the program's own files and
// folders and those that decide how the server starts are refused and stay as they were; and what
// the page saves with it is written without following a link, to the outside folder or inside.
TEST_F(AiCommands, GeneratedFilesNeverReplaceTheProgramsOrWhatStartsTheServer) {
  const std::string own = "That file belongs to Kettleway and can't be written by the assistant.";
  const std::string launch = "That file decides what the server runs and can't be written by the assistant.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"kettleway-server-config.json", own},
      {"user_jvm_args.txt", own},
      {".kettleway-backup-previous-9", own},
      {".kettleway-history/index.json", own},
      {"KETTLEWAY-SERVER-CONFIG.JSON", own},
      {"server.jar", launch},
      {"start.sh", launch},
      {"run.bat", launch},
      {"libraries/net/x.txt", launch},
      {"unix_args.txt", launch},
  };
  for (const auto& [name, error] : cases) test::write_file(server / name, "as it was");
  for (const auto& [name, error] : cases)
    EXPECT_EQ(call("write_generated_file", {{"filename", name}, {"contents", "pwned"}}).payload, error) << name;
  for (const auto& [name, error] : cases) EXPECT_EQ(test::read_file(server / name), "as it was") << name;

  const fs::path outside = dir.path() / "outside";
  test::write_file(outside / "server.properties", "motd=sentinel\nrcon.password=theirs\n");
  fs::create_directories(server / "inner");
  fs::create_directory_symlink(server / "inner", server / "plugins");
  fs::create_symlink(outside / "server.properties", server / "server.properties");
  EXPECT_EQ(call("write_generated_file", {{"filename", "plugins/Heal.java"}, {"contents", "class Heal {}"}}).payload,
            "Refusing unsafe path: plugins/Heal.java");
  EXPECT_EQ(call("write_generated_file", {{"filename", "server.properties"}, {"contents", "pvp=false\n"}}).payload,
            "Refusing unsafe path: server.properties");
  EXPECT_FALSE(fs::exists(server / "inner/Heal.java"));
  EXPECT_EQ(test::read_file(outside / "server.properties"), "motd=sentinel\nrcon.password=theirs\n");
  EXPECT_TRUE(fs::is_symlink(server / "server.properties"));
}

// The keys live in the desktop's keyring in the program: the request carries the key stored there.
TEST(AiKeyring, TheKeyComesFromTheSecretService) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "no D-Bus session (run under scripts/with-test-session.sh)";
  test::TempDir dir;
  auto keyring = make_secret_service_store({.answer_timeout = std::chrono::seconds(20)});
  App app{AppOptions{dir.path(), false, 1, keyring.get()}};
  AiProviders ai;
  ai.point(app);
  const std::string key = "sk-ant-keyring-" + std::to_string(::getpid());
  ASSERT_TRUE(save_api_key(app, key).ok());
  const auto a = test::call(app, command_registry(), "analyze_log", {{"excerpt", "x"}});
  ASSERT_TRUE(clear_api_key(app).ok());
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(ai.last().header("x-api-key"), key);
}

}  // namespace
}  // namespace kw
