#pragma once
// A small Secret Service for the credential store's tests, on the session bus under a name of its
// own. It keeps one collection, the default one, in memory. The collection can start out locked or
// missing, as a desktop keyring is before the user unlocks it or sets one up: unlocking it, or
// creating it, then goes through a prompt, which the stand-in answers the way the test says (after
// a delay, dismissed, or never) instead of asking a person.
//
// libsecret looks for its service under the name in SECRET_SERVICE_BUS_NAME, read once per
// process: a test runs its store in a child process with that variable set to `bus_name()`.
//
//   kw::test::StandInSecretService keyring({.keyring = Keyring::Locked, .answer_after = 300ms});
//
// Needs a session bus (scripts/with-test-session.sh gives the tests one); `available()` says whether
// there is one.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kw::test {

class StandInSecretService {
 public:
  enum class Keyring { Unlocked, Locked, Missing };
  enum class Answer { Accept, Dismiss, Never };
  struct Options {
    Keyring keyring = Keyring::Unlocked;
    Answer answer = Answer::Accept;
    std::chrono::milliseconds answer_after{0};  // from the client's asking for the prompt
    // The collection locks again as soon as a prompt has unlocked it (by another program, or a
    // keyring that locks when idle): the client's next call finds it locked.
    bool locks_again = false;
    // Every search and every write fails with an error of the service's own, not "locked": a broken
    // keyring daemon.
    bool fails = false;
  };

  explicit StandInSecretService(Options options);
  ~StandInSecretService();
  StandInSecretService(const StandInSecretService&) = delete;
  StandInSecretService& operator=(const StandInSecretService&) = delete;

  static bool available();
  const std::string& bus_name() const;

  // An entry in the collection (made whether or not it is locked; a missing collection is made, still
  // counting as missing for the client until it is created through a prompt).
  void put(const std::string& account, const std::string& secret);
  // The secret stored for an account, looked at from outside the bus.
  std::optional<std::string> secret_of(const std::string& account) const;
  // Prompts shown so far, and prompts the client withdrew (Dismiss) before they were answered.
  int prompts_shown() const;
  int prompts_withdrawn() const;
  // Sessions the clients opened so far (each service object a client makes opens one).
  int sessions_opened() const;
  bool locked() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The stand-in's word that a prompt has ended, heard from another process (the child that runs the
// store): its Completed signal, which it sends for a prompt answered or withdrawn. Listens from the
// moment it is made, so that a signal sent before the wait still counts.
class PromptCompletions {
 public:
  explicit PromptCompletions(const std::string& bus_name);
  ~PromptCompletions();
  PromptCompletions(const PromptCompletions&) = delete;
  PromptCompletions& operator=(const PromptCompletions&) = delete;

  // Waits (a minute at most) until a Completed signal has come; answers whether one did.
  bool wait();

 private:
  struct Listening;
  std::unique_ptr<Listening> l_;
};

}  // namespace kw::test
