// The credential store on the Secret Service (libsecret).
//
// A synchronous libsecret call can block indefinitely on an unlock prompt or a service that does not
// answer, so every operation is started asynchronously on a worker thread that runs a GLib main
// context of its own, and the caller waits for its answer.
//
// How long the caller waits depends on what the service is doing. A service that says nothing gets
// the short `answer_timeout`. But a keyring that is locked, or that does not exist yet, answers with
// a prompt: the desktop asks the user for the keyring's password (or for a new one), and the
// operation goes on only once the user has answered. That is no failure, so while a prompt is shown
// the caller waits up to the generous `prompt_limit` instead, and the short time-out starts afresh
// once the prompt is gone. Prompts are seen by a subclass of libsecret's service object, whose
// prompt hook libsecret calls for every prompt it performs (platform/secret_prompts.h). A prompt the user dismissed
// (the keyring stays locked, or no keyring is made) makes the operation fail with the "Couldn't access" text "the
// keyring's prompt was dismissed", whatever libsecret made of it; where the service has no keyring at all, the text
// says so: the prompt to make one may never have reached the screen (a desktop without a prompter ends it at once, as
// dismissed).
//
// A call that fails for another reason than a locked keyring or a dismissed prompt is tried once
// more on a new service object, with a new session: the keyring may have started, restarted or been
// unlocked since the old one was made (its session is then unknown to the keyring, "The session
// wrapping the secret does not exist"), and the program need not be restarted to find it.
//
// The user who dismissed a prompt is not asked again: from then on a prompt the service asks for is
// not shown, and the operation that needed it fails as the dismissed one did, until `ask_again`.
// Whoever watches the prompts hears of each one just before it is put on the screen, and again once
// it is gone.
//
// A read for a caller that must not wait (get_now: a script's request to the local API) never
// waits for the user, nor asks them anything: its search does not unlock the keyring, so it never
// brings a prompt up, and an entry in a locked keyring answers at once that the keyring is locked.
// While a prompt (one the window's own operations brought up) is on the screen it answers at once
// that the keyring asks to be unlocked. Nor does it wait on a service known to be away: after an
// operation could not reach the service (or the keyring was locked), such reads answer at once
// with that failure, and the service is tried again only after a back-off (retry_after, doubling up
// to retry_limit), by one such read in the background that no caller waits for. Any operation that
// reaches the service ends the back-off.
//
// An operation made under KeyringPrompt::Refused (a front door's command, lib/credential_store.h)
// never unlocks the keyring either: its search leaves a locked entry's secret unloaded (the keyring is
// locked), and its write first asks whether the default keyring exists and is unlocked, failing at
// once where it does not or is not.
//
// A lookup that finds no entry answers none only where one could be stored: it asks the service
// whether the default keyring exists and is unlocked (never unlocking it), and where it does not or
// is not, answers the error a write would meet. A find (and a read that must not wait) answers none
// for a missing entry whatever the keyring's state.
//
// Entries carry the attributes service = "kettleway" and account = the account name, and the label
// "{account}.kettleway"; they go to the default collection.
//
// The worker's GLib calls meet no first use of a GLib type on another thread: the program sets up
// the session bus first (platform/session_bus.h), and the store makes its own types as it is made.
#include "platform/secret_service.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/secret_prompts.h"

namespace kw {

namespace {

using secret_detail::kWatchKey;
using secret_detail::PromptWatch;
using Clock = std::chrono::steady_clock;

const SecretSchema kSchema = {"com.talmo.kettleway.Credential",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

const std::string kService(kCredentialService);

// ---- one operation

// A Lookup answers none only where the keyring could hold the entry; a Find answers none for a
// missing entry whatever the keyring's state (CredentialStore::find); a Peek is a Find that never
// unlocks the keyring, and so never brings a prompt up (CredentialStore::get_now).
enum class Kind { Lookup, Find, Peek, Store, Clear };

// What an operation came to, filled in on the worker thread.
struct Outcome {
  std::string error;  // empty: success
  std::optional<std::string> secret;
  // The service answered that there is no entry (even if the keyring could not take one now).
  bool no_entry = false;
  Outcome() = default;
  Outcome(std::string e, std::optional<std::string> s) : error(std::move(e)), secret(std::move(s)) {}
  Outcome(Outcome&&) = default;
  Outcome& operator=(Outcome&&) = default;
  ~Outcome() {
    if (secret && !secret->empty()) OPENSSL_cleanse(secret->data(), secret->size());
  }
};

// One operation in flight, shared by the waiting caller and the worker.
struct Op {
  Kind kind;
  std::string account;
  std::string secret;  // Store: the secret to write (wiped once the operation is gone)
  GCancellable* cancellable = g_cancellable_new();
  Clock::time_point started = Clock::now();
  bool retried = false;  // the worker's: tried once more, on a new session
  // Whether it may unlock the keyring (a prompt): the intent of the thread that made it.
  bool may_prompt = keyring_prompt_here() == KeyringPrompt::Allowed;
  bool keyring_checked = false;  // the worker's: a Store that may not prompt found the keyring unlocked
  bool done = false;             // guarded by the store's mutex
  // Guarded by the store's mutex: no caller waits for it any more (a read that must not wait); the
  // worker ends it at its deadline.
  bool detached = false;
  // A caller that does not wait is told the outcome here, once the operation is done (guarded by
  // the store's mutex until then; called without it).
  std::function<void(SecretResult)> on_done;
  Outcome outcome;
  Op(Kind k, std::string_view a, std::string_view s) : kind(k), account(a), secret(s) {}
  ~Op() {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    g_object_unref(cancellable);
  }
};

// Whether an error means that the store could not be reached at all (or is locked, and so as good as
// unreachable), rather than that it refused the operation.
bool is_unreachable(const GError* e) {
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == G_IO_ERROR) return true;  // no bus, no connection, connection closed
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return true;
      default: return false;
    }
  }
  return false;
}

std::string error_text(const GError* e) {
  std::string msg = e->message ? e->message : "unknown error";
  if (is_unreachable(e)) return "Couldn't access platform secure storage: " + msg;
  return "Platform secure storage failure: " + msg;
}

// Every failure that says the keyring could not be reached now (or stayed locked) begins so.
constexpr std::string_view kUnreachable = "Couldn't access platform secure storage: ";

const std::string kLocked = "Couldn't access platform secure storage: the keyring is locked";
const std::string kDismissed = "Couldn't access platform secure storage: the keyring's prompt was dismissed";
const std::string kNoKeyring =
    "Couldn't access platform secure storage: there is no keyring, and none was made (its prompt was dismissed or "
    "could not be shown)";

class SecretServiceStore final : public CredentialStore, PromptWatch {
 public:
  explicit SecretServiceStore(SecretServiceOptions options)
      : options_(std::move(options)), ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(loop_);
      // The service object belongs to this thread's context: it goes here too.
      if (service_) {
        g_object_set_data(G_OBJECT(service_), kWatchKey, nullptr);
        g_object_unref(service_);
        service_ = nullptr;
      }
      g_main_context_pop_thread_default(ctx_);
    });
  }
  ~SecretServiceStore() override {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  SecretResult get(std::string_view account) override { return read(Kind::Lookup, account); }
  SecretResult find(std::string_view account) override { return read(Kind::Find, account); }

  Status set(std::string_view account, std::string_view secret) override {
    if (Status s = check_secret_length(secret); !s) return s;
    auto op = run(Kind::Store, account, secret);
    if (!op->outcome.error.empty()) return err(op->outcome.error);
    return ok();
  }

  Status remove(std::string_view account) override {
    auto op = run(Kind::Clear, account, {});
    if (!op->outcome.error.empty()) return err(op->outcome.error);
    return ok();
  }

  void watch_prompts(std::function<void(bool shown)> listener) override {
    std::lock_guard lock(mu_);
    listener_ = std::move(listener);
  }

  void ask_again() override {
    std::lock_guard lock(mu_);
    held_ = false;
  }

  void read_async(std::string_view account, bool find_entry, std::function<void(SecretResult)> done) override {
    auto op = std::make_shared<Op>(find_entry ? Kind::Find : Kind::Lookup, account, std::string_view());
    op->on_done = std::move(done);
    start(op);
    // Nobody waits: the worker ends it at its deadline, as a waiting caller's would.
    watch_detached(op);
  }

  ReadNow get_now(std::string_view account) override {
    {
      std::unique_lock lock(mu_);
      if (prompts_showing_ > 0) return {err(std::string(kKeyringPromptWaiting)), true};
      if (away_) {
        std::string words = keyring_unreachable_words(away_reason_);
        if (Clock::now() >= retry_at_ && !retrying_) {
          // Time to try again: one lookup that nobody waits for; its outcome ends the back-off or
          // lengthens it.
          retrying_ = true;
          auto op = std::make_shared<Op>(Kind::Peek, account, std::string_view());
          op->detached = true;
          lock.unlock();
          start(op);
          watch_detached(op);
        }
        return {err(std::move(words)), true};
      }
    }
    auto op = run(Kind::Peek, account, {}, false);
    {
      std::lock_guard lock(mu_);
      if (!op->done) return {err(std::string(kKeyringPromptWaiting)), true};
    }
    const std::string& e = op->outcome.error;
    if (e.starts_with(kUnreachable)) return {err(keyring_unreachable_words(e)), true};
    if (!e.empty()) return {err(e)};
    if (!op->outcome.secret) return {std::optional<std::string>()};
    return {std::optional<std::string>(*op->outcome.secret)};
  }

 private:
  // What a call onto the worker and a libsecret callback need: the store and the operation.
  struct Call {
    SecretServiceStore* store;
    std::shared_ptr<Op> op;
  };

  // ---- the caller's side

  SecretResult read(Kind kind, std::string_view account) { return result_of(*run(kind, account, {})); }

  // What a read that is done answers.
  static SecretResult result_of(const Op& op) {
    if (!op.outcome.error.empty()) return err(op.outcome.error);
    if (!op.outcome.secret) return std::optional<std::string>();
    return std::optional<std::string>(*op.outcome.secret);
  }

  // Tells the caller that does not wait, if any, of an operation that is done (mu_ not held).
  static void tell(Op& op, std::function<void(SecretResult)> done) {
    if (done) done(result_of(op));
  }

  // Starts the operation on the worker.
  void start(const std::shared_ptr<Op>& op) {
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          call->store->begin(call->op);
          return G_SOURCE_REMOVE;
        },
        new Call{this, op}, [](gpointer data) { delete static_cast<Call*>(data); });
  }

  // Starts the operation on the worker and waits for it (see the top of this file for how long).
  // An operation that runs out of time is cancelled, its late completion dropped, and its outcome is
  // the time-out's text. Unless `wait_for_prompts`, the wait ends (the operation not done) as soon
  // as a prompt is on the screen, and the operation goes on detached.
  std::shared_ptr<Op> run(Kind kind, std::string_view account, std::string_view secret, bool wait_for_prompts = true) {
    auto op = std::make_shared<Op>(kind, account, secret);
    start(op);
    std::unique_lock lock(mu_);
    while (!op->done) {
      if (!wait_for_prompts && prompts_showing_ > 0) {
        op->detached = true;
        lock.unlock();
        watch_detached(op);
        return op;
      }
      const Clock::time_point deadline = deadline_of(*op);
      if (Clock::now() >= deadline) {
        time_out(*op);
        lock.unlock();
        g_cancellable_cancel(op->cancellable);
        return op;
      }
      cv_.wait_until(lock, deadline);
    }
    return op;
  }

  // When an operation not yet answered runs out of time (mu_ held): while a prompt is on the
  // screen, the prompt limit from its coming; else the answer time-out from the operation's start
  // or the last prompt's going, whichever is later.
  Clock::time_point deadline_of(const Op& op) const {
    return prompts_showing_ > 0 ? prompt_since_ + options_.prompt_limit
                                : std::max(op.started, prompt_gone_at_) + options_.answer_timeout;
  }

  // Ends an operation that ran out of time with the time-out's text (mu_ held); a late completion
  // finds it done and is dropped. The caller cancels it.
  void time_out(Op& op) {
    op.outcome.error = prompts_showing_ > 0   ? prompt_timeout_text()
                       : dismissed_during(op) ? dismissed_text()
                                              : answer_timeout_text();
    op.done = true;
    note_outcome(op);
  }

  // What an ended operation tells of the service (mu_ held): one that could not reach it (or found
  // the keyring locked) starts the back-off of get_now, or lengthens it when it began after the
  // last such failure; any other outcome, the service's own answer, ends it. That there is no entry
  // is such an answer, whether or not the keyring could take one.
  void note_outcome(const Op& op) {
    if (op.detached) retrying_ = false;
    const std::string& e = op.outcome.error;
    if (!e.starts_with(kUnreachable) || op.outcome.no_entry) {
      away_ = false;
      backoff_ = {};
      return;
    }
    const Clock::time_point now = Clock::now();
    if (away_ && op.started < away_since_) return;
    away_ = true;
    away_since_ = now;
    away_reason_ = e;
    backoff_ = backoff_.count() == 0 ? options_.retry_after : std::min(backoff_ * 2, options_.retry_limit);
    retry_at_ = now + backoff_;
  }

  // Hands an operation no caller waits for to the worker, which ends it at its deadline.
  void watch_detached(std::shared_ptr<Op> op) {
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          SecretServiceStore& self = *call->store;
          self.detached_.push_back(call->op);
          if (!self.detached_watch_) {
            self.detached_watch_ = true;
            GSource* tick = g_timeout_source_new(200);
            g_source_set_callback(
                tick, [](gpointer store) -> gboolean { return static_cast<SecretServiceStore*>(store)->end_due(); },
                &self, nullptr);
            g_source_attach(tick, self.ctx_);
            g_source_unref(tick);
          }
          return G_SOURCE_REMOVE;
        },
        new Call{this, std::move(op)}, [](gpointer data) { delete static_cast<Call*>(data); });
  }

  std::string answer_timeout_text() const {
    return "Couldn't access platform secure storage: the Secret Service did not answer within " +
           std::to_string(options_.answer_timeout.count()) + " ms";
  }
  std::string prompt_timeout_text() const {
    return "Couldn't access platform secure storage: the keyring's prompt was not answered within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options_.prompt_limit).count()) + " s";
  }

  // PromptWatch, called on the worker thread.
  void prompt_shown() override {
    std::function<void(bool)> tell;
    {
      std::lock_guard lock(mu_);
      if (prompts_showing_++ == 0) {
        prompt_since_ = Clock::now();
        tell = listener_;
      }
    }
    cv_.notify_all();
    if (tell) tell(true);
  }
  void prompt_gone() override {
    std::function<void(bool)> tell;
    {
      std::lock_guard lock(mu_);
      if (prompts_showing_ > 0 && --prompts_showing_ == 0) {
        prompt_gone_at_ = Clock::now();
        tell = listener_;
      }
    }
    cv_.notify_all();
    if (tell) tell(false);
  }
  void prompt_dismissed() override {
    // Asked before the answer is delivered: the operation's text depends on it.
    const bool no_keyring = service_ && secret_detail::has_no_default_keyring(service_);
    std::lock_guard lock(mu_);
    dismissed_at_ = Clock::now();
    held_ = true;
    no_keyring_ = no_keyring;
  }
  bool prompts_held() override {
    std::lock_guard lock(mu_);
    return held_;
  }
  void prompt_refused() override {
    std::lock_guard lock(mu_);
    dismissed_at_ = Clock::now();
  }

  // Whether the user dismissed a prompt while the operation ran (mu_ held). Prompts are not tied to
  // operations one by one; while one is on the screen, the others wait for the same answer.
  bool dismissed_during(const Op& op) const { return dismissed_at_ >= op.started; }
  // What a dismissed prompt (or one held back since) made of the operation (mu_ held).
  const std::string& dismissed_text() const { return no_keyring_ ? kNoKeyring : kDismissed; }

  // ---- the worker's side (everything below runs on the worker thread)

  // Every tick while operations are detached: those past their deadline end as a waiting caller's
  // would (their prompt withdrawn); those done are let go.
  gboolean end_due() {
    std::vector<std::pair<std::shared_ptr<Op>, std::function<void(SecretResult)>>> due;
    {
      std::lock_guard lock(mu_);
      const Clock::time_point now = Clock::now();
      std::erase_if(detached_, [&](const std::shared_ptr<Op>& op) {
        if (op->done) return true;
        if (now < deadline_of(*op)) return false;
        time_out(*op);
        due.emplace_back(op, std::move(op->on_done));
        return true;
      });
    }
    for (auto& [op, done] : due) {
      g_cancellable_cancel(op->cancellable);
      tell(*op, std::move(done));
    }
    if (!detached_.empty()) return G_SOURCE_CONTINUE;
    detached_watch_ = false;
    return G_SOURCE_REMOVE;
  }

  // An operation's outcome reaches its caller only once the worker has nothing more urgent queued:
  // the answer of a prompt it showed, which libsecret may have heard before us, is then known.
  void finish(const std::shared_ptr<Op>& op, Outcome outcome) {
    struct Later {
      SecretServiceStore* store;
      std::shared_ptr<Op> op;
      Outcome outcome;
    };
    GSource* idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_LOW);
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
          auto* later = static_cast<Later*>(data);
          later->store->deliver(later->op, std::move(later->outcome));
          return G_SOURCE_REMOVE;
        },
        new Later{this, op, std::move(outcome)}, [](gpointer data) { delete static_cast<Later*>(data); });
    g_source_attach(idle, ctx_);
    g_source_unref(idle);
  }

  void deliver(const std::shared_ptr<Op>& op, Outcome outcome) {
    std::function<void(SecretResult)> done;
    {
      std::lock_guard lock(mu_);
      if (op->done) return;  // the caller gave up on it
      // Whatever libsecret made of a dismissed prompt (a keyring left locked, or a new one that was
      // never made), the user said no.
      if (!outcome.error.empty() && dismissed_during(*op)) outcome.error = dismissed_text();
      op->outcome.error = std::move(outcome.error);
      op->outcome.secret = std::move(outcome.secret);
      op->outcome.no_entry = outcome.no_entry;
      op->done = true;
      note_outcome(*op);
      done = std::move(op->on_done);
    }
    cv_.notify_all();
    tell(*op, std::move(done));
  }

  void begin(const std::shared_ptr<Op>& op) {
    if (service_) return dispatch(op);
    waiting_for_service_.push_back(op);
    if (opening_) return;
    opening_ = true;
    secret_service_open(secret_detail::watched_service_type(), nullptr, SECRET_SERVICE_NONE, nullptr, on_open, this);
  }

  static void on_open(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SecretServiceStore*>(data);
    GError* error = nullptr;
    SecretService* service = secret_service_open_finish(result, &error);
    self->opening_ = false;
    std::deque<std::shared_ptr<Op>> ops;
    ops.swap(self->waiting_for_service_);
    if (!service) {
      // Nothing is kept: the next operation tries again.
      const std::string text = error_text(error);
      g_error_free(error);
      for (auto& op : ops) self->finish(op, Outcome{text, std::nullopt});
      return;
    }
    g_object_set_data(G_OBJECT(service), kWatchKey, static_cast<PromptWatch*>(self));
    self->service_ = service;
    for (auto& op : ops) self->dispatch(op);
  }

  void dispatch(const std::shared_ptr<Op>& op) {
    if (g_cancellable_is_cancelled(op->cancellable)) return;
    GHashTable* attributes =
        secret_attributes_build(&kSchema, "service", kService.c_str(), "account", op->account.c_str(), nullptr);
    auto* call = new Call{this, op};
    switch (op->kind) {
      case Kind::Lookup:
      case Kind::Find:
      case Kind::Peek:
        // Loads the secret of what it finds, unlocking a locked keyring first (a prompt), but for a
        // Peek or an operation that may not prompt: its entry in a locked keyring has no secret
        // loaded, and answers that it is locked.
        secret_service_search(
            service_, &kSchema, attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS |
                                           (op->kind == Kind::Peek || !op->may_prompt ? 0 : SECRET_SEARCH_UNLOCK)),
            op->cancellable, on_lookup, call);
        break;
      case Kind::Store: {
        // A write to a locked keyring (or to none) would first ask the user to unlock (or make)
        // it: one that may not prompt asks the default keyring's state first, never unlocking it.
        if (!op->may_prompt && !op->keyring_checked) {
          secret_collection_for_alias(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, op->cancellable,
                                      on_keyring_before_store, call);
          break;
        }
        SecretValue* v = secret_value_new(op->secret.data(), static_cast<gssize>(op->secret.size()), "text/plain");
        const std::string label = op->account + "." + kService;
        secret_service_store(service_, &kSchema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), v,
                             op->cancellable, on_store, call);
        secret_value_unref(v);
        break;
      }
      case Kind::Clear: secret_service_clear(service_, &kSchema, attributes, op->cancellable, on_clear, call); break;
    }
    g_hash_table_unref(attributes);
  }

  // Whether a failed operation is tried once more on a new session. The keyring may have started,
  // restarted or been unlocked since the service object was made: its session (and what it knows of
  // the keyring) is then stale, and only a new one reaches the keyring as it is now. A keyring that
  // is locked, a prompt the user dismissed and an operation its caller gave up on are not retried.
  bool retry_on_new_session(const std::shared_ptr<Op>& op, GObject* source, const GError* error) {
    if (op->retried || g_cancellable_is_cancelled(op->cancellable)) return false;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return false;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
    {
      std::lock_guard lock(mu_);
      if (op->done || dismissed_during(*op)) return false;
    }
    op->retried = true;
    if (service_ && G_OBJECT(service_) == source) {
      g_object_set_data(G_OBJECT(service_), kWatchKey, nullptr);
      g_object_unref(service_);
      service_ = nullptr;
    }
    begin(op);
    return true;
  }

  static void on_lookup(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    GList* items = secret_service_search_finish(SECRET_SERVICE(source), result, &error);
    if (error && call->store->retry_on_new_session(call->op, source, error)) {
      g_error_free(error);
      return;
    }
    Outcome out;
    if (error) {
      out.error = error_text(error);
      g_error_free(error);
    } else {
      // The secret of the first entry found whose secret could be loaded. An entry whose secret
      // could not be (a lock that stayed shut) is no answer, and not "no entry" either.
      bool found = false;
      for (GList* l = items; l && !found; l = l->next) {
        SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(l->data));
        if (!value) continue;
        found = true;
        gsize len = 0;
        const gchar* bytes = secret_value_get(value, &len);
        if (!g_utf8_validate_len(bytes, len, nullptr)) out.error = "Data is not UTF-8 encoded";
        else out.secret.emplace(bytes, len);
        OPENSSL_cleanse(const_cast<gchar*>(bytes), len);
        secret_value_unref(value);
      }
      if (items && !found) out.error = kLocked;
      g_list_free_full(items, g_object_unref);
      out.no_entry = !items;
      // No entry. That is the answer only where one could be stored: a keyring that is locked, or
      // none at all, would refuse the write, and the lookup says so as the write would. Asked of
      // the default keyring as it is, never unlocking it (no prompt).
      if (!items && call->op->kind == Kind::Lookup) {
        secret_collection_for_alias(SECRET_SERVICE(source), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                    call->op->cancellable, on_default_keyring, call.release());
        return;
      }
    }
    call->store->finish(call->op, std::move(out));
  }

  static void on_default_keyring(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    SecretCollection* keyring = secret_collection_for_alias_finish(result, &error);
    Outcome out;
    out.no_entry = true;
    if (error) {
      out.error = error_text(error);
      g_error_free(error);
    } else if (!keyring) {
      out.error = kNoKeyring;
    } else if (secret_collection_get_locked(keyring)) {
      out.error = kLocked;
    }
    if (keyring) g_object_unref(keyring);
    call->store->finish(call->op, std::move(out));
  }

  // The default keyring's state, before a write that may not prompt: locked or missing, the write
  // fails at once as a locked keyring's; else it goes on.
  static void on_keyring_before_store(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    SecretCollection* keyring = secret_collection_for_alias_finish(result, &error);
    Outcome out;
    if (error) {
      out.error = error_text(error);
      g_error_free(error);
    } else if (!keyring) {
      out.error = "Couldn't access platform secure storage: there is no keyring yet";
    } else if (secret_collection_get_locked(keyring)) {
      out.error = kLocked;
    }
    if (keyring) g_object_unref(keyring);
    if (!out.error.empty()) return call->store->finish(call->op, std::move(out));
    call->op->keyring_checked = true;
    call->store->dispatch(call->op);
  }

  static void on_store(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    Outcome out;
    const bool stored = secret_service_store_finish(SECRET_SERVICE(source), result, &error);
    if (!stored && error && call->store->retry_on_new_session(call->op, source, error)) {
      g_error_free(error);
      return;
    }
    if (!stored) {
      out.error = error ? error_text(error) : kLocked;
      if (error) g_error_free(error);
    }
    call->store->finish(call->op, std::move(out));
  }

  static void on_clear(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    Outcome out;
    // FALSE without an error: there was no entry, which counts as success.
    const bool cleared = secret_service_clear_finish(SECRET_SERVICE(source), result, &error);
    if (!cleared && error && call->store->retry_on_new_session(call->op, source, error)) {
      g_error_free(error);
      return;
    }
    if (!cleared && error) {
      out.error = error_text(error);
      g_error_free(error);
    }
    call->store->finish(call->op, std::move(out));
  }

  const SecretServiceOptions options_;
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread thread_;

  // Shared between the callers and the worker.
  std::mutex mu_;
  std::condition_variable cv_;
  int prompts_showing_ = 0;
  Clock::time_point prompt_since_{};    // when the first of the prompts now shown appeared
  Clock::time_point prompt_gone_at_{};  // when the last prompt went away
  Clock::time_point dismissed_at_{};    // when the user last dismissed a prompt (or one was held back)
  bool held_ = false;                   // prompts are held back: the user dismissed one
  bool no_keyring_ = false;             // and there was no keyring when they did
  std::function<void(bool)> listener_;  // told of prompts shown and gone
  // The back-off of get_now: the service could not be reached (for `away_reason_`), and is tried
  // again from `retry_at_` on; `retrying_` while that try is under way.
  bool away_ = false;
  std::string away_reason_;
  Clock::time_point away_since_{};
  Clock::time_point retry_at_{};
  std::chrono::milliseconds backoff_{0};
  bool retrying_ = false;

  // The worker's own.
  SecretService* service_ = nullptr;
  bool opening_ = false;
  std::deque<std::shared_ptr<Op>> waiting_for_service_;
  std::vector<std::shared_ptr<Op>> detached_;  // operations no caller waits for
  bool detached_watch_ = false;                // the tick that ends them is running
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(SecretServiceOptions options) {
  // What the worker's calls build (the service, its keyrings, their items and prompts) has its types
  // and classes made here, on the caller's thread, before the worker starts: made on the worker
  // while another thread made a type they use, the two could each wait for the other for ever.
  static std::once_flag types;
  std::call_once(types, [] {
    for (GType t :
         {secret_detail::watched_service_type(), SECRET_TYPE_COLLECTION, SECRET_TYPE_ITEM, SECRET_TYPE_PROMPT})
      g_type_class_unref(g_type_class_ref(t));
  });
  return std::make_unique<SecretServiceStore>(std::move(options));
}

}  // namespace kw
