// The credential store on the Secret Service (libsecret).
//
// A synchronous libsecret call can block indefinitely on an unlock prompt or a service that does not
// answer, so every operation is started asynchronously on a worker thread that runs a GLib main
// context of its own; the caller waits for the answer at most the store's time-out and then cancels
// the operation and reports the service as unreachable. Entries carry the attributes
// service = "kettleway" and account = the account name, and the label "{account}.kettleway".
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/secret_service.h"

namespace kw {

namespace {

const SecretSchema kSchema = {
    "com.talmo.kettleway.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

const std::string kService(kCredentialService);

enum class Kind { Lookup, Store, Clear };

// One operation in flight, shared by the waiting caller and the completion callback.
struct Op {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  SecretValue* value = nullptr;
  gboolean ok = FALSE;
  ~Op() {
    g_object_unref(cancellable);
    if (error) g_error_free(error);
    if (value) secret_value_unref(value);
  }
};

struct Start {
  std::shared_ptr<Op> op;
  Kind kind;
  std::string account;
  std::string secret;
  ~Start() {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  }
};

void finish(gpointer data, const std::function<void(Op&)>& take) {
  auto* holder = static_cast<std::shared_ptr<Op>*>(data);
  Op& op = **holder;
  {
    std::lock_guard lock(op.mu);
    take(op);
    op.done = true;
  }
  op.cv.notify_all();
  delete holder;
}

void on_lookup(GObject*, GAsyncResult* res, gpointer data) {
  finish(data, [res](Op& op) { op.value = secret_password_lookup_binary_finish(res, &op.error); });
}
void on_store(GObject*, GAsyncResult* res, gpointer data) {
  finish(data, [res](Op& op) { op.ok = secret_password_store_finish(res, &op.error); });
}
void on_clear(GObject*, GAsyncResult* res, gpointer data) {
  finish(data, [res](Op& op) { op.ok = secret_password_clear_finish(res, &op.error); });
}

gboolean start_op(gpointer data) {
  auto* st = static_cast<Start*>(data);
  auto* holder = new std::shared_ptr<Op>(st->op);
  GCancellable* c = st->op->cancellable;
  const char* account = st->account.c_str();
  switch (st->kind) {
    case Kind::Lookup:
      secret_password_lookup(&kSchema, c, on_lookup, holder, "service", kService.c_str(), "account", account, nullptr);
      break;
    case Kind::Store: {
      SecretValue* v = secret_value_new(st->secret.data(), static_cast<gssize>(st->secret.size()), "text/plain");
      const std::string label = st->account + "." + kService;
      secret_password_store_binary(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), v, c, on_store, holder,
                                   "service", kService.c_str(), "account", account, nullptr);
      secret_value_unref(v);
      break;
    }
    case Kind::Clear:
      secret_password_clear(&kSchema, c, on_clear, holder, "service", kService.c_str(), "account", account, nullptr);
      break;
  }
  return G_SOURCE_REMOVE;
}

void destroy_start(gpointer data) { delete static_cast<Start*>(data); }

// Whether an error means that no Secret Service could be reached at all.
bool is_unreachable(const GError* e) {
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
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  return false;
}

std::string error_text(const GError* e) {
  std::string msg = e->message ? e->message : "unknown error";
  if (is_unreachable(e)) return "Couldn't access platform secure storage: " + msg;
  return "Platform secure storage failure: " + msg;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout)
      : timeout_(timeout), ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
  }
  ~SecretServiceStore() override {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  SecretResult get(std::string_view account) override {
    auto op = run(Kind::Lookup, account, {});
    if (!op) return err(timeout_text());
    if (op->error) return err(error_text(op->error));
    if (!op->value) return std::optional<std::string>();
    gsize len = 0;
    const gchar* bytes = secret_value_get(op->value, &len);
    if (!g_utf8_validate_len(bytes, len, nullptr)) return err("Data is not UTF-8 encoded");
    std::optional<std::string> out(std::in_place, bytes, len);
    OPENSSL_cleanse(const_cast<gchar*>(bytes), len);
    return out;
  }

  Status set(std::string_view account, std::string_view secret) override {
    if (Status s = check_secret_length(secret); !s) return s;
    auto op = run(Kind::Store, account, secret);
    if (!op) return err(timeout_text());
    if (op->error) return err(error_text(op->error));
    return ok();
  }

  Status remove(std::string_view account) override {
    auto op = run(Kind::Clear, account, {});
    if (!op) return err(timeout_text());
    // FALSE without an error: there was no entry, which counts as success.
    if (op->error) return err(error_text(op->error));
    return ok();
  }

 private:
  // Starts the operation on the worker and waits for it; null when it did not finish in time (it is
  // then cancelled, and its late completion is dropped).
  std::shared_ptr<Op> run(Kind kind, std::string_view account, std::string_view secret) {
    auto op = std::make_shared<Op>();
    auto* st = new Start{op, kind, std::string(account), std::string(secret)};
    g_main_context_invoke_full(ctx_, G_PRIORITY_DEFAULT, start_op, st, destroy_start);
    std::unique_lock lock(op->mu);
    if (!op->cv.wait_for(lock, timeout_, [&] { return op->done; })) {
      lock.unlock();
      g_cancellable_cancel(op->cancellable);
      return nullptr;
    }
    return op;
  }

  std::string timeout_text() const {
    return "Couldn't access platform secure storage: the Secret Service did not answer within " +
           std::to_string(timeout_.count()) + " ms";
  }

  std::chrono::milliseconds timeout_;
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretServiceStore>(timeout);
}

}  // namespace kw
