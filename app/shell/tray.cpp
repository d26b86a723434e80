/*
 * Puts an icon with a menu on the desktop's tray over D-Bus. start() builds the menu, exports the
 * item's object, asks for a bus name and last watches for the tray's watcher; its appearance makes
 * the item register itself. From then on the host drives the code: it reads properties, which are
 * made anew at each read, and its clicks and menu choices end in the two callbacks given to the
 * constructor. The C callbacks get the Tray as a bare pointer, so it must stay at one address
 * while exported.
 */
#include "app/shell/tray.h"

#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <cmath>
#include <vector>

namespace quenzo {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// The menu server is created at this path and the Menu property names it to the host, so both must
// use the same one.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// What GDBus accepts for the item. Each property listed here needs its branch in Tray::property(),
// with a value of exactly the type given here.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// The icon, drawn here: a gold lens with a dark handle, 32 x 32, ARGB in
// network byte order as the item's pixmaps want.
GVariant* icon_pixmaps() {
  const int side = 32;
  std::vector<guchar> argb(side * side * 4, 0);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // Distance from the lens's centre at (13, 13). Pixel (13, 13) has r = 0 and is glass, (22,
      // 13) has r = 9 and lies on the ring, (24, 13) has r = 11 and stays transparent.
      double dx = x - 13.0, dy = y - 13.0, r = std::sqrt(dx * dx + dy * dy);
      bool lens = r <= 10.5 && r >= 7.0, inner = r < 7.0;
      // A diagonal band five pixels high in each column from x = 19 to 29. At x = 29 it ends at y
      // = 31, the last row, so it isn't cut off.
      bool handle = x >= 19 && y >= 19 && std::abs((x - 19) - (y - 19)) <= 2 && x <= 29;
      guchar* p = &argb[(y * side + x) * 4];
      // The handle overlaps the ring: (19, 19) has r of about 8.5 and is both. The colour choices
      // test handle first, so there the handle's colour wins.
      if (lens || handle) {
        p[0] = 255, p[1] = handle ? 60 : 214, p[2] = handle ? 50 : 160, p[3] = handle ? 40 : 40;
      } else if (inner) {
        p[0] = 110, p[1] = 255, p[2] = 248, p[3] = 225;
      }
    }
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // Copies the pixels, so argb may go at the return. The new value is floating and the builder
  // below takes it over.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  g_variant_builder_add(&list, "(ii@ay)", side, side, bytes);
  return g_variant_builder_end(&list);
}

// The value returned is floating, and GDBus takes it over.
GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                       gpointer self) {
  return static_cast<Tray*>(self)->property(name);
}

void call_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer self) {
  // The method's name belongs to the invocation, which the answer frees.
  bool activate = g_strcmp0(method, "Activate") == 0;
  // Answer first: the panel may take a moment and the host waits for none.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (activate) static_cast<Tray*>(self)->activate();
  // ContextMenu, SecondaryActivate and Scroll do nothing: the host opens the
  // exported menu itself.
}

// The third entry, the property setter, stays null because every property in the XML is read-only.
const GDBusInterfaceVTable kVTable = {call_method, get_property, nullptr, {nullptr}};

// The id is the string start() attached to the item; it belongs to the item and goes with it.
void item_activated(DbusmenuMenuitem* item, guint, gpointer self) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quenzo-id"));
  if (id) static_cast<Tray*>(self)->menu_chosen(id);
}

// Runs for a watcher already on the bus when the watch begins and again each time the name gets a
// new owner, so a restarted watcher learns of the item too.
void watcher_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
  static_cast<Tray*>(self)->register_with_watcher();
}

}  // namespace

// Both callbacks are called without a check, so neither may be empty.
Tray::Tray(std::function<void()> on_activate, std::function<void(const std::string&)> on_menu)
    : on_activate_(std::move(on_activate)), on_menu_(std::move(on_menu)) {}

// Each step is guarded, so a Tray never started, or one whose start() failed halfway, is taken
// down as well. The connection goes last because unregistering the object still needs it.
Tray::~Tray() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (menu_server_) g_object_unref(menu_server_);
  if (root_) g_object_unref(root_);
  if (bus_) g_object_unref(bus_);
}

// Meant to be called once. On an early return, what was made so far stays in the members for the
// destructor to release.
Status Tray::start() {
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    Error e("can't reach the session bus");
    e.because(error->message);
    g_error_free(error);
    return e;
  }
  root_ = dbusmenu_menuitem_new();
  // The ids are what on_menu receives; an entry without an id becomes a separator, which gets no
  // signal handler.
  struct Entry {
    const char* id;
    const char* title;
  } entries[] = {{"search", "Search\u2026"}, {"window", "Open Quenzo"}, {nullptr, nullptr},
                 {"pause", "Pause indexing"}, {"settings", "Settings"}, {nullptr, nullptr},
                 {"quit", "Quit Quenzo"}};
  for (const auto& e : entries) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (e.id) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, e.title);
      g_object_set_data_full(G_OBJECT(item), "quenzo-id", g_strdup(e.id), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(item_activated), this);
      // Borrowed, without a reference of its own: it stays valid as long as root_ holds the item.
      if (g_strcmp0(e.id, "pause") == 0) pause_item_ = item;
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    }
    dbusmenu_menuitem_child_append(root_, item);
    g_object_unref(item);  // the root holds it
  }
  menu_server_ = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(menu_server_, root_);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (!node) {
    Error e("can't describe the tray item");
    e.because(error->message);
    g_error_free(error);
    return e;
  }
  object_id_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &kVTable, this, nullptr, &error);
  // The registration keeps its own reference to the interface description, so the node can go on
  // success and on failure alike.
  g_dbus_node_info_unref(node);
  if (!object_id_) {
    Error e("can't export the tray item");
    e.because(error->message);
    g_error_free(error);
    return e;
  }
  // The name hosts know items by.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  name_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
  // Comes last, since watcher_appeared sends bus_name_ and invites the host to read the object
  // exported above.
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared,
                                             nullptr, this, nullptr);
  return {};
}

// Sends the item's name, such as org.kde.StatusNotifierItem-4321-1 for process 4321, and returns
// at once: no callback is given, so the answer isn't looked at.
void Tray::register_with_watcher() {
  g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

GVariant* Tray::property(const char* name) {
  std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string("app.quenzo.search");
  if (n == "Title") return g_variant_new_string("Quenzo");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string("");
  if (n == "IconPixmap") return icon_pixmaps();
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", icon_pixmaps(), tooltip_.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);  // a left click is Activate, not the menu
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void Tray::set_tooltip(const std::string& text) {
  // An unchanged text sends no signal, so callers may set it as often as they like.
  if (text == tooltip_) return;
  tooltip_ = text;
  // Before the item is exported the text is only stored. Afterwards the signal carries no text: it
  // tells the host to read ToolTip again, which property() builds from tooltip_.
  if (bus_ && object_id_)
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr,
                                  nullptr);
}

void Tray::set_pause_title(const std::string& title) {
  // Works only once start() has made the item; a title set earlier isn't kept.
  if (pause_item_) dbusmenu_menuitem_property_set(pause_item_, DBUSMENU_MENUITEM_PROP_LABEL, title.c_str());
}

}  // namespace quenzo
