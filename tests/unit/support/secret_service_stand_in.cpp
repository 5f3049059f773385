/*
 * Plays the freedesktop Secret Service on the session bus under a bus name of its own, so that
 * tests can meet a keyring that is missing, locked, failing or slow to answer its prompts. The
 * constructor connects, registers the objects and takes the name, then starts a thread whose main
 * loop dispatches the client's calls to on_method and on_get_property. Those handlers and the
 * test's own queries share one State, guarded by its mutex. Creating or unlocking the collection
 * goes through a prompt, whose outcome is applied in complete() and announced by a signal, which
 * PromptCompletions lets a test wait for.
 */
#include "unit/support/secret_service_stand_in.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kw::test {

namespace {

// GDBus checks a call's argument types against this XML before on_method sees it, so the handlers
// unpack their parameters without checking them again. A change to a signature here needs the
// matching format string changed there.
constexpr const char* kIntrospection = R"(
<node>
  <interface name='org.freedesktop.Secret.Service'>
    <method name='OpenSession'>
      <arg type='s' direction='in'/><arg type='v' direction='in'/>
      <arg type='v' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='CreateCollection'>
      <arg type='a{sv}' direction='in'/><arg type='s' direction='in'/>
      <arg type='o' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='SearchItems'>
      <arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/><arg type='ao' direction='out'/>
    </method>
    <method name='Unlock'>
      <arg type='ao' direction='in'/><arg type='ao' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='GetSecrets'>
      <arg type='ao' direction='in'/><arg type='o' direction='in'/><arg type='a{o(oayays)}' direction='out'/>
    </method>
    <method name='ReadAlias'>
      <arg type='s' direction='in'/><arg type='o' direction='out'/>
    </method>
    <property name='Collections' type='ao' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Collection'>
    <method name='CreateItem'>
      <arg type='a{sv}' direction='in'/><arg type='(oayays)' direction='in'/><arg type='b' direction='in'/>
      <arg type='o' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='SearchItems'>
      <arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/>
    </method>
    <property name='Items' type='ao' access='read'/>
    <property name='Label' type='s' access='read'/>
    <property name='Locked' type='b' access='read'/>
    <property name='Created' type='t' access='read'/>
    <property name='Modified' type='t' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Item'>
    <method name='Delete'>
      <arg type='o' direction='out'/>
    </method>
    <method name='GetSecret'>
      <arg type='o' direction='in'/><arg type='(oayays)' direction='out'/>
    </method>
    <property name='Locked' type='b' access='read'/>
    <property name='Attributes' type='a{ss}' access='read'/>
    <property name='Label' type='s' access='read'/>
    <property name='Created' type='t' access='read'/>
    <property name='Modified' type='t' access='read'/>
  </interface>
  <interface name='org.freedesktop.Secret.Prompt'>
    <method name='Prompt'>
      <arg type='s' direction='in'/>
    </method>
    <method name='Dismiss'/>
    <signal name='Completed'>
      <arg type='b'/><arg type='v'/>
    </signal>
  </interface>
  <interface name='org.freedesktop.Secret.Session'>
    <method name='Close'/>
  </interface>
</node>)";

constexpr const char* kRoot = "/org/freedesktop/secrets";
constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";
// The same collection by its alias, which libsecret writes to directly.
constexpr const char* kDefaultAlias = "/org/freedesktop/secrets/aliases/default";

struct Item {
  std::map<std::string, std::string> attributes;
  std::string label;
  std::string secret;
  // The id GDBus gave the object, needed to take it off the bus when the item is deleted.
  unsigned registration = 0;
};

// What a prompt does once accepted.
enum class PromptFor { Unlock, Create };

struct Prompt {
  PromptFor what;
  std::vector<std::string> objects;  // Unlock: what was asked to be unlocked
  // Set by the first answer. The timer and the client's Dismiss can both reach complete(), and
  // this lets one of them through.
  bool answered = false;
  unsigned registration = 0;
};

}  // namespace

// The members before the mutex are set up before the thread starts and stay as they are until it
// has ended; those after it change while the service runs and are read from the test's thread too.
struct StandInSecretService::State {
  Options options;
  std::string bus_name;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::thread thread;

  mutable std::mutex mu;
  bool exists = true;  // the collection, as the client sees it
  bool is_locked = false;
  std::map<std::string, Item> items;  // by object path
  std::map<std::string, Prompt> prompts;
  // One counter for items, prompts and sessions, so no two of their paths share a number: after an
  // item ".../login/1" the next session is ".../session/2".
  unsigned next_id = 1;
  // Prompt calls received, prompts dismissed by the client before they had an answer, and sessions
  // opened.
  int shown = 0, withdrawn = 0, sessions = 0;
  // Ids to unregister when the thread ends. A deleted item's id stays in the list; unregistering
  // it a second time just returns FALSE.
  std::vector<unsigned> registrations;

  GDBusInterfaceInfo* iface(const char* name) const { return g_dbus_node_info_lookup_interface(info, name); }

  // ---- object registration (on the service's thread, or before it starts)
  unsigned expose(const std::string& path, const char* interface) {
    // There is no setter because the XML declares its properties read only.
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    // GDBus calls the handlers in the context that is the thread's default at this moment, so
    // s.ctx must be pushed on the calling thread. The object keeps a bare pointer to this State,
    // which therefore has to outlive the registration.
    unsigned id =
        g_dbus_connection_register_object(bus, path.c_str(), iface(interface), &vtable, this, nullptr, nullptr);
    if (id == 0) throw std::runtime_error("stand-in Secret Service: cannot register " + path);
    registrations.push_back(id);
    return id;
  }

  // The caller holds the mutex. Nothing is compared with the items already there: an item with the
  // same attributes is simply added beside them, so replacing is up to CreateItem.
  std::string add_item(const std::map<std::string, std::string>& attributes, std::string label, std::string secret) {
    const std::string path = std::string(kCollection) + "/" + std::to_string(next_id++);
    Item item{attributes, std::move(label), std::move(secret)};
    item.registration = expose(path, "org.freedesktop.Secret.Item");
    items.emplace(path, std::move(item));
    return path;
  }

  // The caller holds the mutex. The prompt is only registered here; nothing counts as shown until
  // the client calls Prompt on the returned path.
  std::string new_prompt(PromptFor what, std::vector<std::string> objects = {}) {
    const std::string path = std::string(kRoot) + "/prompt/" + std::to_string(next_id++);
    prompts[path] = Prompt{what, std::move(objects)};
    prompts[path].registration = expose(path, "org.freedesktop.Secret.Prompt");
    return path;
  }

  // Ends a prompt with the user's answer: accepted (doing what it was for) or dismissed. The result
  // has the type of an accepted one either way: the objects unlocked (none when dismissed), or the
  // collection made ("/" when dismissed).
  void complete(const std::string& path, bool dismissed) {
    GVariant* result;
    {
      // Taken here, so a caller must not hold it already: std::mutex is not recursive and the
      // thread would block itself.
      std::lock_guard lock(mu);
      auto it = prompts.find(path);
      // A prompt completes once. If the client dismisses it before the timer fires, the timer ends
      // here and no second Completed is sent.
      if (it == prompts.end() || it->second.answered) return;
      it->second.answered = true;
      if (it->second.what == PromptFor::Unlock) {
        // With locks_again set, the prompt is accepted and names its objects as unlocked, yet the
        // collection is still locked when the client comes back to it.
        if (!dismissed) is_locked = options.locks_again;
        result = paths(dismissed ? std::vector<std::string>{} : it->second.objects);
      } else {
        if (!dismissed) {
          exists = true;
          is_locked = false;
        }
        result = g_variant_new_object_path(dismissed ? "/" : kCollection);
      }
    }
    // Sent after the mutex is released. With no destination named, the signal goes to whoever
    // subscribed to it. The tuple takes over the floating result, so there is nothing to unref.
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "org.freedesktop.Secret.Prompt", "Completed",
                                  g_variant_new("(bv)", dismissed, result), nullptr);
  }

  // An item matches when it has each wanted attribute with the same value; its further attributes
  // don't count. Wanting {account: a} finds {service: kettleway, account: a}, and wanting nothing
  // finds all items. The caller holds the mutex.
  std::vector<std::string> matching(GVariant* wanted) {
    std::map<std::string, std::string> want;
    GVariantIter it;
    const char *k, *v;
    g_variant_iter_init(&it, wanted);
    while (g_variant_iter_next(&it, "{&s&s}", &k, &v)) want[k] = v;
    std::vector<std::string> out;
    if (!exists) return out;
    for (const auto& [path, item] : items) {
      bool all = true;
      for (const auto& [key, value] : want) {
        auto a = item.attributes.find(key);
        if (a == item.attributes.end() || a->second != value) all = false;
      }
      if (all) out.push_back(path);
    }
    return out;
  }

  // The builder is given its type up front, so an empty list still makes a valid empty "ao". The
  // value returned is floating and is taken over by the tuple or reply it is put into.
  static GVariant* paths(const std::vector<std::string>& list) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
    for (const auto& p : list) g_variant_builder_add(&b, "o", p.c_str());
    return g_variant_builder_end(&b);
  }

  // The protocol's secret: session, cipher parameters, value, content type. The parameters are
  // empty because a plain session does not encrypt. The bytes are copied, so the string may change
  // or go afterwards.
  static GVariant* secret_struct(const char* session, const std::string& secret) {
    return g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1), "text/plain");
  }

  static void failed_error(GDBusMethodInvocation* inv) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "The keyring is broken");
  }

  static void locked_error(GDBusMethodInvocation* inv) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.IsLocked",
                                               "The collection is locked");
  }

  // ---- the methods
  static void on_method(GDBusConnection*, const char*, const char* path, const char* interface, const char* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* s = static_cast<State*>(data);
    const std::string iface(interface), name(method), where(path);
    // Held for the whole call, since the branches below read and change the shared state. The
    // Dismiss branch has to let go of it early.
    std::unique_lock lock(s->mu);

    if (iface == "org.freedesktop.Secret.Service") {
      if (name == "OpenSession") {
        const char* algorithm;
        g_variant_get(params, "(&sv)", &algorithm, nullptr);
        // libsecret asks for an encrypted session first and falls back to a plain one on the
        // NotSupported error, so the error's name matters here.
        if (std::string(algorithm) != "plain")
          return g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.NotSupported",
                                                            "Only plain sessions here");
        const std::string session = std::string(kRoot) + "/session/" + std::to_string(s->next_id++);
        ++s->sessions;
        s->expose(session, "org.freedesktop.Secret.Session");
        return g_dbus_method_invocation_return_value(inv,
                                                     g_variant_new("(vo)", g_variant_new_string(""), session.c_str()));
      }
      // In this protocol the path "/" stands for no object: here no default collection, elsewhere
      // no prompt needed.
      if (name == "ReadAlias")
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", s->exists ? kCollection : "/"));
      if (name == "CreateCollection") {
        // A collection that exists is handed back at once without a prompt. Otherwise the client
        // gets "/" and a prompt, and the collection comes into being when complete() accepts it.
        if (s->exists) return g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", kCollection, "/"));
        const std::string prompt = s->new_prompt(PromptFor::Create);
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", "/", prompt.c_str()));
      }
      if (name == "SearchItems") {
        if (s->options.fails) return failed_error(inv);
        GVariant* wanted = g_variant_get_child_value(params, 0);
        auto found = s->matching(wanted);
        g_variant_unref(wanted);
        std::vector<std::string> none;
        // The lock belongs to the collection, so the hits go to one side together: two matches in
        // a locked keyring give no unlocked paths and two locked ones.
        GVariant* unlocked = paths(s->is_locked ? none : found);
        GVariant* locked = paths(s->is_locked ? found : none);
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(@ao@ao)", unlocked, locked));
      }
      if (name == "Unlock") {
        GVariant* asked = g_variant_get_child_value(params, 0);
        if (!s->is_locked) {
          // Nothing to unlock, so the paths asked for come straight back. The tuple takes a
          // reference of its own to them; ours is dropped on the next line.
          g_dbus_method_invocation_return_value(inv, g_variant_new("(@ao@o)", asked, g_variant_new_object_path("/")));
          return g_variant_unref(asked);
        }
        std::vector<std::string> objects;
        GVariantIter it;
        const char* object;
        g_variant_iter_init(&it, asked);
        while (g_variant_iter_next(&it, "&o", &object)) objects.emplace_back(object);
        g_variant_unref(asked);
        // The paths are kept with the prompt because the reply lists nothing as unlocked yet;
        // Completed names them once the user accepts.
        const std::string prompt = s->new_prompt(PromptFor::Unlock, std::move(objects));
        return g_dbus_method_invocation_return_value(
            inv, g_variant_new("(@ao@o)", paths({}), g_variant_new_object_path(prompt.c_str())));
      }
      if (name == "GetSecrets") {
        GVariant* asked = g_variant_get_child_value(params, 0);
        const char* session;
        g_variant_get_child(params, 1, "&o", &session);
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{o(oayays)}"));
        GVariantIter it;
        const char* item;
        g_variant_iter_init(&it, asked);
        while (g_variant_iter_next(&it, "&o", &item)) {
          auto found = s->items.find(item);
          // An unknown item or a locked keyring does not fail the call: the item is left out, and
          // the client sees a shorter or empty dictionary.
          if (found == s->items.end() || s->is_locked) continue;
          g_variant_builder_add(&b, "{o@(oayays)}", item, secret_struct(session, found->second.secret));
        }
        // Released after the loop, because the item paths read in it point into this value.
        g_variant_unref(asked);
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&b)));
      }
    }

    // The path is not looked at, so a write to the alias and one to the collection itself land in
    // the same items.
    if (iface == "org.freedesktop.Secret.Collection" && name == "CreateItem") {
      if (!s->exists)
        return g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.NoSuchObject",
                                                          "No collection");
      if (s->options.fails) return failed_error(inv);
      if (s->is_locked) return locked_error(inv);
      GVariant* props = g_variant_get_child_value(params, 0);
      GVariant* secret = g_variant_get_child_value(params, 1);
      std::map<std::string, std::string> attributes;
      std::string label;
      // Null when the property is absent or of another type; the item is then made with no
      // attributes.
      GVariant* attrs =
          g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Attributes", G_VARIANT_TYPE("a{ss}"));
      if (attrs) {
        GVariantIter it;
        const char *k, *v;
        g_variant_iter_init(&it, attrs);
        while (g_variant_iter_next(&it, "{&s&s}", &k, &v)) attributes[k] = v;
        g_variant_unref(attrs);
      }
      GVariant* l = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Label", G_VARIANT_TYPE_STRING);
      if (l) {
        label = g_variant_get_string(l, nullptr);
        g_variant_unref(l);
      }
      // Child 2 of (session, parameters, value, content type) is the secret itself.
      GVariant* bytes = g_variant_get_child_value(secret, 2);
      gsize n = 0;
      const char* data_bytes = static_cast<const char*>(g_variant_get_fixed_array(bytes, &n, 1));
      // The pointer may be null for an empty secret. Building from pointer and length keeps zero
      // bytes inside the secret, and copies it before the variant is released.
      std::string value(data_bytes ? data_bytes : "", n);
      g_variant_unref(bytes);
      g_variant_unref(secret);
      g_variant_unref(props);
      // Replace: an item with the same attributes takes the new secret.
      for (auto& [p, item] : s->items) {
        // The whole sets must be equal, unlike in a search: {service, account} does not replace an
        // item that also has a third attribute.
        if (item.attributes == attributes) {
          item.secret = value;
          item.label = label;
          return g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", p.c_str(), "/"));
        }
      }
      const std::string p = s->add_item(attributes, label, value);
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", p.c_str(), "/"));
    }

    if (iface == "org.freedesktop.Secret.Item") {
      auto found = s->items.find(where);
      if (found == s->items.end())
        return g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.NoSuchObject", "No item");
      if (s->is_locked) return locked_error(inv);
      if (name == "Delete") {
        // The id is stored in the item, so the object is unregistered before the item is erased.
        g_dbus_connection_unregister_object(s->bus, found->second.registration);
        s->items.erase(found);
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", "/"));
      }
      if (name == "GetSecret") {
        const char* session;
        g_variant_get(params, "(&o)", &session);
        return g_dbus_method_invocation_return_value(
            inv, g_variant_new("(@(oayays))", secret_struct(session, found->second.secret)));
      }
    }

    if (iface == "org.freedesktop.Secret.Prompt") {
      if (name == "Prompt") {
        // Counted as soon as the client asks, whatever the answer will be, Never included.
        s->shown++;
        g_dbus_method_invocation_return_value(inv, nullptr);
        // The prompt stays open with no Completed until the client dismisses it.
        if (s->options.answer == Answer::Never) return;
        // The timer outlives this call, so it owns a copy of the path. The destroy function frees
        // it when the source goes, whether or not it has fired.
        struct Later {
          State* s;
          std::string path;
        };
        GSource* timer = g_timeout_source_new(static_cast<guint>(s->options.answer_after.count()));
        g_source_set_callback(
            timer,
            [](gpointer d) -> gboolean {
              auto* later = static_cast<Later*>(d);
              later->s->complete(later->path, later->s->options.answer == Answer::Dismiss);
              return G_SOURCE_REMOVE;
            },
            new Later{s, where}, [](gpointer d) { delete static_cast<Later*>(d); });
        // The timer fires in the service's own loop, so even with a delay of 0 complete() runs
        // after this handler has returned and released the mutex. The context holds its own
        // reference, hence the unref.
        g_source_attach(timer, s->ctx);
        g_source_unref(timer);
        return;
      }
      if (name == "Dismiss") {
        auto p = s->prompts.find(where);
        // Dismissing a prompt that already has its answer is not counted as withdrawn.
        if (p != s->prompts.end() && !p->second.answered) s->withdrawn++;
        g_dbus_method_invocation_return_value(inv, nullptr);
        // complete() locks the mutex itself and would wait forever if it were still held here.
        lock.unlock();
        return s->complete(where, true);
      }
    }

    if (iface == "org.freedesktop.Secret.Session" && name == "Close")
      return g_dbus_method_invocation_return_value(inv, nullptr);

    // The branches above return once they have answered, so a call that gets here still needs its
    // one reply; without it the client would wait until its timeout.
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  static GVariant* on_get_property(GDBusConnection*, const char*, const char* path, const char* interface,
                                   const char* property, GError** error, gpointer data) {
    auto* s = static_cast<State*>(data);
    std::lock_guard lock(s->mu);
    const std::string iface(interface), name(property);
    if (iface == "org.freedesktop.Secret.Service" && name == "Collections") {
      std::vector<std::string> list;
      if (s->exists) list.push_back(kCollection);
      return paths(list);
    }
    // The collection's objects are registered from the start, even for a missing keyring; this
    // error is what makes their properties look absent until a prompt creates it.
    if (iface == "org.freedesktop.Secret.Collection" && !s->exists) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "No such collection");
      return nullptr;
    }
    if (name == "Created" || name == "Modified") return g_variant_new_uint64(0);
    // Answers for the collection and for items alike, as an item has no lock of its own.
    if (name == "Locked") return g_variant_new_boolean(s->is_locked);
    if (iface == "org.freedesktop.Secret.Collection") {
      if (name == "Label") return g_variant_new_string("Login");
      if (name == "Items") {
        std::vector<std::string> list;
        for (const auto& [p, item] : s->items) list.push_back(p);
        return paths(list);
      }
    }
    if (iface == "org.freedesktop.Secret.Item") {
      auto found = s->items.find(path);
      if (found != s->items.end()) {
        if (name == "Label") return g_variant_new_string(found->second.label.c_str());
        if (name == "Attributes") {
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
          for (const auto& [k, v] : found->second.attributes) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
          return g_variant_builder_end(&b);
        }
      }
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
  }
};

// Looks at the environment only and connects to nothing; with an address set but no bus behind it,
// the constructor throws.
bool StandInSecretService::available() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

StandInSecretService::StandInSecretService(Options options) : state_(std::make_unique<State>()) {
  static std::atomic<int> counter{0};
  State& s = *state_;
  s.options = options;
  s.exists = options.keyring != Keyring::Missing;
  s.is_locked = options.keyring == Keyring::Locked;
  // Process id and counter keep services apart, both within one test program and between programs
  // on the same bus: process 1234 makes names ending in "p1234_0", then "p1234_1".
  s.bus_name = "org.kettleway.test.Secrets.p" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  s.ctx = g_main_context_new();
  s.loop = g_main_loop_new(s.ctx, FALSE);
  s.info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);

  // A connection of its own, its calls dispatched on the service's thread.
  g_main_context_push_thread_default(s.ctx);
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    // A private connection, not the one g_bus_get_sync shares across the process, because the
    // service's thread closes it at the end. The message bus flag makes GDBus say Hello and obtain
    // a unique name.
    s.bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!s.bus) {
    g_main_context_pop_thread_default(s.ctx);
    const std::string why = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    throw std::runtime_error("stand-in Secret Service: " + why);
  }
  // Registered before the name is requested, so a client that finds the name also finds the
  // objects.
  s.expose(kRoot, "org.freedesktop.Secret.Service");
  s.expose(kCollection, "org.freedesktop.Secret.Collection");
  s.expose(kDefaultAlias, "org.freedesktop.Secret.Collection");
  // The synchronous call needs no running loop. Calls from clients that arrive before the thread
  // starts wait in s.ctx until it dispatches them.
  GVariant* reply =
      g_dbus_connection_call_sync(s.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", s.bus_name.c_str(), 4u /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_main_context_pop_thread_default(s.ctx);
  if (!reply) {
    const std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("stand-in Secret Service: " + why);
  }
  g_variant_unref(reply);
  s.thread = std::thread([&s] {
    // Makes s.ctx the default on this thread as well, so that items, prompts and sessions
    // registered later by the handlers are dispatched here too.
    g_main_context_push_thread_default(s.ctx);
    g_main_loop_run(s.loop);
    for (unsigned id : s.registrations) g_dbus_connection_unregister_object(s.bus, id);
    g_dbus_connection_close_sync(s.bus, nullptr, nullptr);
    g_main_context_pop_thread_default(s.ctx);
  });
}

StandInSecretService::~StandInSecretService() {
  State& s = *state_;
  g_main_loop_quit(s.loop);
  // Joined before anything is released: after its loop ends the thread still unregisters the
  // objects and closes the connection.
  s.thread.join();
  g_object_unref(s.bus);
  g_dbus_node_info_unref(s.info);
  g_main_loop_unref(s.loop);
  g_main_context_unref(s.ctx);
}

const std::string& StandInSecretService::bus_name() const { return state_->bus_name; }

// Adds the item directly, without a prompt and whatever the keyring's state, so a test can fill
// one that is locked or missing. Returns once the item is on the bus.
void StandInSecretService::put(const std::string& account, const std::string& secret) {
  // Objects are registered on the service's thread, where their calls are then dispatched.
  struct Job {
    State* s;
    std::string account, secret;
    std::promise<void> done;
  } job{state_.get(), account, secret, {}};
  // The job lives on this stack frame and the callback gets its address, so the wait below must
  // not be left out.
  g_main_context_invoke(
      state_->ctx,
      [](gpointer d) -> gboolean {
        auto* j = static_cast<Job*>(d);
        {
          std::lock_guard lock(j->s->mu);
          j->s->add_item({{"service", "kettleway"}, {"account", j->account}}, j->account + ".kettleway", j->secret);
        }
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  job.done.get_future().wait();
}

// Reads the store itself, not the bus, so it answers for a locked or missing keyring too. With
// several items for one account, the first in path order is returned.
std::optional<std::string> StandInSecretService::secret_of(const std::string& account) const {
  std::lock_guard lock(state_->mu);
  for (const auto& [p, item] : state_->items) {
    auto a = item.attributes.find("account");
    if (a != item.attributes.end() && a->second == account) return item.secret;
  }
  return std::nullopt;
}

int StandInSecretService::prompts_shown() const {
  std::lock_guard lock(state_->mu);
  return state_->shown;
}
int StandInSecretService::prompts_withdrawn() const {
  std::lock_guard lock(state_->mu);
  return state_->withdrawn;
}
int StandInSecretService::sessions_opened() const {
  std::lock_guard lock(state_->mu);
  return state_->sessions;
}
bool StandInSecretService::locked() const {
  std::lock_guard lock(state_->mu);
  return state_->is_locked;
}

struct PromptCompletions::Listening {
  GMainContext* ctx = g_main_context_new();
  GDBusConnection* bus = nullptr;
  // Stays 0 when there is no bus or nobody owns the name; wait() then returns false at once.
  guint subscription = 0;
  // A plain bool is enough: it is set while this object's context is iterated, which happens in
  // wait() and in the destructor, on the caller's thread.
  bool completed = false;
};

PromptCompletions::PromptCompletions(const std::string& bus_name) : l_(std::make_unique<Listening>()) {
  // Signals are delivered in the context that is the thread's default when subscribing: ours.
  g_main_context_push_thread_default(l_->ctx);
  l_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (l_->bus) {
    // Signals carry the sender's unique name; other tests' services on the same bus are not heard.
    GVariant* owner = g_dbus_connection_call_sync(
        l_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owner) {
      const char* unique = nullptr;
      g_variant_get(owner, "(&s)", &unique);
      // Any prompt of that service counts, as no object path is given. A Completed sent before
      // this point is not heard, so the listener must exist before the prompt is answered.
      l_->subscription = g_dbus_connection_signal_subscribe(
          l_->bus, unique, "org.freedesktop.Secret.Prompt", "Completed", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer d) {
            static_cast<Listening*>(d)->completed = true;
          },
          l_.get(), nullptr);
      g_variant_unref(owner);
    }
  }
  g_main_context_pop_thread_default(l_->ctx);
}

PromptCompletions::~PromptCompletions() {
  // Unsubscribed first, so that no new signals are queued while the context is emptied below.
  if (l_->subscription) g_dbus_connection_signal_unsubscribe(l_->bus, l_->subscription);
  if (l_->bus) g_object_unref(l_->bus);
  // Anything the subscription still had queued here is dropped with the context.
  while (g_main_context_iteration(l_->ctx, FALSE)) {
  }
  g_main_context_unref(l_->ctx);
}

// True once a prompt has completed since construction, even if that was before this call; false
// after 60 seconds without one. The flag is not reset, so a later call returns true at once.
bool PromptCompletions::wait() {
  if (!l_->subscription) return false;
  bool over = false;
  // Besides setting the limit, the timer wakes the blocking iteration below, which could otherwise
  // sleep forever when no signal comes.
  GSource* limit = g_timeout_source_new_seconds(60);
  g_source_set_callback(
      limit,
      [](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
      },
      &over, nullptr);
  g_source_attach(limit, l_->ctx);
  while (!l_->completed && !over) g_main_context_iteration(l_->ctx, TRUE);
  // The source points at the local flag, so it has to leave the context before this function
  // returns.
  g_source_destroy(limit);
  g_source_unref(limit);
  return l_->completed;
}

}  // namespace kw::test
