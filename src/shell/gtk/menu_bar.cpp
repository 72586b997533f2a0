// The menu bar as a GtkMenuBar at the top of a window, above its content.
//
// What the predefined items do here:
// - About: a GtkAboutDialog, one at a time per bar, built from the item's metadata (without
//   metadata: the item's text after "About " as the name).
// - Hide: hides the window; Quit (Ctrl+Q): the application's exit(0).
// - Hide Others, Show All: act on other applications, which a Linux desktop does not let a
//   program do; they are left out, and so are separators they would leave doubled.
// - Undo, Redo, Cut, Copy, Paste, Select All: the editing command of the focused web view, or
//   the clipboard signals of a focused GTK entry or text view. Their usual shortcuts are shown
//   but not bound: the focused widget already handles those keys itself, and a page (a
//   terminal, say) must keep receiving Ctrl+C rather than lose it to the menu.
// - Minimize; Close Window (a close request, so the program's close handling applies);
//   Toggle Full Screen (F11).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "base/log.h"
#include "shell/application.h"
#include "shell/gtk/pixbuf_decode.h"
#include "shell/gtk/window_core.h"
#include "shell/main_thread.h"
#include "shell/menu_events.h"
#include "shell/menu_bar.h"
#include "shell/gtk/menu_widgets.h"

namespace glib = base::glib;

namespace shell {
namespace {

// ---- accelerator texts ----

struct KeyChord {
    // A GDK key value; key_named uses 0 for "no such key", so parsed chords never carry it.
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType{};
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The detour through unsigned char is required: std::tolower is undefined for negative
        // values, which a plain char above 0x7f may have.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::optional<GdkModifierType> modifier_named(std::string_view name) {
    const std::string key = lower(name);
    // "CmdOrCtrl" means Control here, while a bare "Cmd" below means Super, so "CmdOrCtrl+K" and
    // "Cmd+K" are different chords.
    if (key == "cmdorctrl" || key == "commandorcontrol" || key == "ctrl" || key == "control") {
        return GDK_CONTROL_MASK;
    }
    if (key == "alt" || key == "option") {
        return GDK_MOD1_MASK;
    }
    if (key == "shift") {
        return GDK_SHIFT_MASK;
    }
    if (key == "super" || key == "cmd" || key == "command" || key == "meta") {
        return GDK_SUPER_MASK;
    }
    return std::nullopt;
}

// Resolves the key part of an accelerator in three steps: a single printable ASCII character, then
// the alias table in any letter case, then GDK's own key names. Returns 0 when none of them knows
// the name.
guint key_named(std::string_view name) {
    if (name.size() == 1) {
        const auto c = static_cast<unsigned char>(name.front());
        if (c < 0x20 || c > 0x7e) {
            return 0;
        }
        // Lowercased so that "Q" and "q" name the same key; an uppercase letter does not imply
        // Shift, which has to be written as a modifier.
        return gdk_keyval_to_lower(gdk_unicode_to_keyval(c));
    }
    struct Alias {
        std::string_view name;
        guint key;
    };
    static constexpr std::array aliases{
        Alias{"plus", GDK_KEY_plus},         Alias{"minus", GDK_KEY_minus},      Alias{"equal", GDK_KEY_equal},
        Alias{"space", GDK_KEY_space},       Alias{"enter", GDK_KEY_Return},     Alias{"return", GDK_KEY_Return},
        Alias{"escape", GDK_KEY_Escape},     Alias{"esc", GDK_KEY_Escape},       Alias{"tab", GDK_KEY_Tab},
        Alias{"backspace", GDK_KEY_BackSpace}, Alias{"delete", GDK_KEY_Delete}, Alias{"insert", GDK_KEY_Insert},
        Alias{"up", GDK_KEY_Up},             Alias{"down", GDK_KEY_Down},        Alias{"left", GDK_KEY_Left},
        Alias{"right", GDK_KEY_Right},       Alias{"home", GDK_KEY_Home},        Alias{"end", GDK_KEY_End},
        Alias{"pageup", GDK_KEY_Page_Up},    Alias{"pagedown", GDK_KEY_Page_Down},
    };
    const std::string key = lower(name);
    for (const auto& alias : aliases) {
        if (alias.name == key) {
            return alias.key;
        }
    }
    // F1…F24 and any X key name ("KP_Add", "Print").
    std::string x_name(name);
    // GDK's names are case-sensitive, so "f5" becomes "F5" here. Names that do not start with F
    // and a digit go through as written: "KP_Add" is found, "kp_add" is not.
    if (key.size() >= 2 && key.front() == 'f' && std::isdigit(static_cast<unsigned char>(key[1]))) {
        x_name = "F" + key.substr(1);
    }
    const guint found = gdk_keyval_from_name(x_name.c_str());
    return found == GDK_KEY_VoidSymbol ? 0 : found;
}

// Keys that are also reachable another way on common layouts: "+" without Shift as "=", and
// the keypad's plus, minus and zero.
std::vector<guint> also_reachable_as(guint key) {
    switch (key) {
        case GDK_KEY_plus:
            return {GDK_KEY_equal, GDK_KEY_KP_Add};
        case GDK_KEY_minus:
            return {GDK_KEY_KP_Subtract};
        case GDK_KEY_0:
            return {GDK_KEY_KP_0};
        default:
            return {};
    }
}

// The chord shown beside the item first, then the others that also reach it.
base::Result<std::vector<KeyChord>> parse_accelerator(std::string_view text) {
    const auto unreadable = [&] { return base::fail("unreadable menu accelerator \"" + std::string(text) + "\""); };
    std::string_view rest = text;
    std::string_view key_name;
    // A plus sign is both separator and key, so the key "+" is recognised first. "Ctrl++" gives
    // the key "+" and leaves "Ctrl"; a lone "+" leaves no modifiers.
    if (rest.ends_with('+') && (rest.size() == 1 || rest.ends_with("++"))) {
        key_name = "+";
        rest.remove_suffix(rest.size() == 1 ? 1 : 2);
    } else if (const auto last = rest.rfind('+'); last != std::string_view::npos) {
        // Splits at the last plus: "CmdOrCtrl+Shift+Z" gives the key "Z" and leaves
        // "CmdOrCtrl+Shift" for the loop below.
        key_name = rest.substr(last + 1);
        rest = rest.substr(0, last);
    } else {
        key_name = rest;
        rest = {};
    }
    GdkModifierType modifiers{};
    // Takes one modifier name off the front per round. Any name that is not a modifier fails the
    // whole text, and naming a modifier twice changes nothing because the flags are combined with
    // OR.
    while (!rest.empty()) {
        const auto plus = rest.find('+');
        const auto name = rest.substr(0, plus);
        const auto modifier = modifier_named(name);
        if (!modifier) {
            return unreadable();
        }
        modifiers = static_cast<GdkModifierType>(modifiers | *modifier);
        rest = plus == std::string_view::npos ? std::string_view{} : rest.substr(plus + 1);
        // A plus with nothing after it means an empty modifier. "Ctrl++X" ends up here: the split
        // above leaves "Ctrl+", and after "Ctrl" is read nothing remains.
        if (plus != std::string_view::npos && rest.empty()) {
            return unreadable();  // "Ctrl++" is handled above; "Ctrl+" names no key
        }
    }
    const guint key = key_named(key_name);
    // Also the way out for an empty text and for "Ctrl+", whose key name is empty.
    if (key == 0) {
        return unreadable();
    }
    // The written chord must stay at the front, since bind() and show_only() display the first
    // one. "Ctrl+Plus" yields Ctrl with plus, equal and KP_Add, in that order.
    std::vector<KeyChord> chords{{key, modifiers}};
    for (const guint other : also_reachable_as(key)) {
        chords.push_back({other, modifiers});
    }
    return chords;
}

// The platform's own shortcuts for predefined items, and whether they are bound or only shown.
struct PredefinedShortcut {
    // Null for kinds without a shortcut; build() then neither binds nor shows one.
    const char* accelerator = nullptr;
    bool bound = false;
};

PredefinedShortcut shortcut_of(PredefinedKind kind) {
    switch (kind) {
        case PredefinedKind::quit:
            return {"Ctrl+Q", true};
        case PredefinedKind::fullscreen:
            return {"F11", true};
        case PredefinedKind::undo:
            return {"Ctrl+Z", false};
        case PredefinedKind::redo:
            return {"Ctrl+Shift+Z", false};
        case PredefinedKind::cut:
            return {"Ctrl+X", false};
        case PredefinedKind::copy:
            return {"Ctrl+C", false};
        case PredefinedKind::paste:
            return {"Ctrl+V", false};
        case PredefinedKind::select_all:
            return {"Ctrl+A", false};
        default:
            return {};
    }
}

bool has_counterpart(PredefinedKind kind) {
    return kind != PredefinedKind::hide_others && kind != PredefinedKind::show_all;
}

// ---- what the items do ----

struct MenuContext {
    // One context is shared by all item actions of a menu and dies with the last of them. The
    // application is held by plain pointer, so it has to outlive the menu's items.
    Application* app = nullptr;
    Window window;
    MenuEventHandler on_event;
    GtkWidget* about_dialog = nullptr;  // cleared by GTK when the dialog goes

    MenuContext(Application& application, Window target, MenuEventHandler handler)
        : app(&application), window(std::move(target)), on_event(std::move(handler)) {}
    ~MenuContext() {
        if (about_dialog != nullptr) {
            // The weak pointer is the address of a field in this object, so it is withdrawn before
            // the object goes; otherwise a dialog kept alive elsewhere could later write into
            // freed memory. It must also precede the destroy call, which would reset the field to
            // null.
            g_object_remove_weak_pointer(G_OBJECT(about_dialog), reinterpret_cast<gpointer*>(&about_dialog));
            gtk_widget_destroy(about_dialog);
        }
    }
    MenuContext(const MenuContext&) = delete;
    MenuContext& operator=(const MenuContext&) = delete;
};
using ContextPtr = std::shared_ptr<MenuContext>;

void show_about(MenuContext& context, const PredefinedItem& item) {
    // The field is non-null only while a dialog exists, so a second About raises the open one
    // instead of building another.
    if (context.about_dialog != nullptr) {
        gtk_window_present(GTK_WINDOW(context.about_dialog));
        return;
    }
    GtkWindow* parent = gtk::native_window(context.window);
    const AboutMetadata about = item.about.value_or(AboutMetadata{});
    auto* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    const std::string_view text = item.text;
    // Metadata's name wins; otherwise "About Editor" gives "Editor" (the prefix is six
    // characters), and a text without that prefix is used whole.
    const std::string name = about.name.value_or(std::string(text.starts_with("About ") ? text.substr(6) : text));
    gtk_about_dialog_set_program_name(dialog, name.c_str());
    if (about.version || about.short_version) {
        // With both given, short version "1.2" and version "345" show as "1.2 (345)"; with one
        // given, that one is shown alone.
        const std::string version = about.version && about.short_version
                                        ? *about.short_version + " (" + *about.version + ")"
                                        : about.version.value_or(about.short_version.value_or(""));
        gtk_about_dialog_set_version(dialog, version.c_str());
    }
    if (about.authors) {
        // GTK expects a null-terminated array. The pointers borrow from `about`, which lives until
        // the end of this function.
        std::vector<const gchar*> authors;
        for (const auto& author : *about.authors) {
            authors.push_back(author.c_str());
        }
        authors.push_back(nullptr);
        gtk_about_dialog_set_authors(dialog, authors.data());
    }
    // GTK has no free-form credits; they follow the comments.
    std::string comments = about.comments.value_or("");
    if (about.credits) {
        comments += (comments.empty() ? "" : "\n\n") + *about.credits;
    }
    if (!comments.empty()) {
        gtk_about_dialog_set_comments(dialog, comments.c_str());
    }
    if (about.copyright) {
        gtk_about_dialog_set_copyright(dialog, about.copyright->c_str());
    }
    if (about.license) {
        gtk_about_dialog_set_license(dialog, about.license->c_str());
        gtk_about_dialog_set_wrap_license(dialog, TRUE);
    }
    if (about.website) {
        gtk_about_dialog_set_website(dialog, about.website->c_str());
    }
    if (about.website_label) {
        gtk_about_dialog_set_website_label(dialog, about.website_label->c_str());
    }
    glib::ObjectPtr<GdkPixbuf> logo;
    if (about.icon_path) {
        if (auto loaded = gtk::load_pixbuf_file(*about.icon_path)) {
            logo = std::move(*loaded);
        } else {
            base::log::warn("menu", "the about dialog shows no logo: {}", loaded.error());
        }
    }
    // The logo falls back in order: the metadata's file, then the parent window's icon, then
    // whatever the dialog shows by itself. gtk_window_get_icon lends its pixbuf, hence retain
    // rather than adopt.
    if (!logo && parent != nullptr) {
        logo = glib::ObjectPtr<GdkPixbuf>::retain(gtk_window_get_icon(parent));
    }
    if (logo) {
        gtk_about_dialog_set_logo(dialog, logo.get());
    }
    if (parent != nullptr) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        // The dialog goes with its parent window too, not only when the user closes it; the weak
        // pointer below covers both cases.
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    // Every response, the close button's included, destroys the dialog. The signal passes the
    // dialog as first argument, which is all gtk_widget_destroy reads.
    g_signal_connect(dialog, "response", reinterpret_cast<GCallback>(gtk_widget_destroy), nullptr);
    context.about_dialog = GTK_WIDGET(dialog);
    // Resets the field to null when the dialog is destroyed, so the next About builds a new one
    // rather than presenting a dead widget.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&context.about_dialog));
    gtk_window_present(GTK_WINDOW(dialog));
}

const char* webkit_command_for(PredefinedKind kind) {
    switch (kind) {
        case PredefinedKind::undo:
            return WEBKIT_EDITING_COMMAND_UNDO;
        case PredefinedKind::redo:
            return WEBKIT_EDITING_COMMAND_REDO;
        case PredefinedKind::cut:
            return WEBKIT_EDITING_COMMAND_CUT;
        case PredefinedKind::copy:
            return WEBKIT_EDITING_COMMAND_COPY;
        case PredefinedKind::paste:
            return WEBKIT_EDITING_COMMAND_PASTE;
        // Stands for Select All; run_predefined sends only the six editing kinds this way, so a
        // new editing kind needs its own case here.
        default:
            return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    }
}

const char* clipboard_signal_for(PredefinedKind kind) {
    switch (kind) {
        case PredefinedKind::cut:
            return "cut-clipboard";
        case PredefinedKind::copy:
            return "copy-clipboard";
        case PredefinedKind::paste:
            return "paste-clipboard";
        default:
            // Null means no clipboard signal: edit_focused handles Select All separately and lets
            // Undo and Redo do nothing.
            return nullptr;
    }
}

// Sends an editing command to whatever has the keyboard focus in `window`. GTK's entries and
// text views have no undo, so Undo and Redo reach web views only.
void edit_focused(GtkWindow* window, PredefinedKind kind) {
    GtkWidget* focus = window != nullptr ? gtk_window_get_focus(window) : nullptr;
    if (focus == nullptr) {
        return;
    }
    // The focus may sit on a widget inside the web view, so the parents are searched as well. A
    // web view takes precedence over the entry and text view handling below.
    GtkWidget* view = WEBKIT_IS_WEB_VIEW(focus) ? focus : gtk_widget_get_ancestor(focus, WEBKIT_TYPE_WEB_VIEW);
    if (view != nullptr) {
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), webkit_command_for(kind));
        return;
    }
    if (!GTK_IS_ENTRY(focus) && !GTK_IS_TEXT_VIEW(focus)) {
        return;
    }
    // Entries and text views share these signal names, so one emission serves both; selecting
    // everything differs between them and is split below.
    if (const char* signal = clipboard_signal_for(kind)) {
        g_signal_emit_by_name(focus, signal);
    } else if (kind == PredefinedKind::select_all) {
        if (GTK_IS_ENTRY(focus)) {
            // An end position of -1 means the end of the text.
            gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1);
        } else {
            g_signal_emit_by_name(focus, "select-all", TRUE);
        }
    }
}

void toggle_fullscreen(GtkWindow* window) {
    if (window == nullptr) {
        return;
    }
    // A window that is not realised yet has no GdkWindow; it counts as not full screen, so the
    // toggle asks for full screen.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // The state is read from GDK instead of a flag kept here, so it also reflects changes the
    // window manager made.
    const bool fullscreen = surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (fullscreen) {
        gtk_window_unfullscreen(window);
    } else {
        gtk_window_fullscreen(window);
    }
}

// Carries out a predefined item. Window actions go through the shell's Window, while editing and
// full screen need the native GtkWindow, which may be null; both helpers then do nothing.
void run_predefined(MenuContext& context, const PredefinedItem& item) {
    switch (item.kind) {
        case PredefinedKind::about:
            show_about(context, item);
            return;
        case PredefinedKind::hide:
            context.window.hide();
            return;
        case PredefinedKind::quit:
            context.app->exit(0);
            return;
        case PredefinedKind::undo:
        case PredefinedKind::redo:
        case PredefinedKind::cut:
        case PredefinedKind::copy:
        case PredefinedKind::paste:
        case PredefinedKind::select_all:
            edit_focused(gtk::native_window(context.window), item.kind);
            return;
        case PredefinedKind::minimize:
            context.window.minimize();
            return;
        case PredefinedKind::close_window:
            context.window.request_close();
            return;
        case PredefinedKind::fullscreen:
            toggle_fullscreen(gtk::native_window(context.window));
            return;
        case PredefinedKind::hide_others:
        case PredefinedKind::show_all:
            return;  // never shown
    }
}

// What one GTK item does when activated; owned by its signal connection.
struct ItemAction {
    // Shares ownership of the context, which therefore lasts as long as some item can still be
    // activated.
    ContextPtr context;
    // A string is the id of a program's own item, reported to the program; a PredefinedItem is
    // carried out here by run_predefined.
    std::variant<std::string, PredefinedItem> what;
};

// Runs for a click and for a bound shortcut alike, since bind() attaches accelerators to this same
// "activate" signal.
void on_activate(GtkMenuItem*, gpointer data) {
    auto& action = *static_cast<ItemAction*>(data);
    if (const auto* id = std::get_if<std::string>(&action.what)) {
        // A handler may replace the menu, and this action with it: the rest works on copies.
        const ContextPtr context = action.context;
        const std::string item_id = *id;
        // The handler is optional. The event is delivered to the application either way, and after
        // the handler has returned.
        if (context->on_event) {
            context->on_event(item_id);
        }
        deliver_menu_event(*context->app, item_id);
    } else {
        run_predefined(*action.context, std::get<PredefinedItem>(action.what));
    }
}

void connect_action(GtkWidget* item, ItemAction action) {
    // The connection owns the heap copy: the lambda deletes it when the handler is disconnected,
    // at the latest when the item goes, and so gives up its share of the context.
    g_signal_connect_data(item, "activate", reinterpret_cast<GCallback>(on_activate), new ItemAction(std::move(action)),
                          [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags{});
}

// ---- building the widgets ----

// Destroys a widget never added to a container (it still has its floating reference).
void discard(GtkWidget* item) {
    // Turns the floating reference into an owned one that is dropped at the end of the scope.
    // gtk_widget_destroy alone would leave that reference behind and leak the widget.
    const auto owned = glib::ObjectPtr<GtkWidget>::sink(item);
    gtk_widget_destroy(owned.get());
}

// Builds GTK items from menu entries. fill() and build() call each other for submenus, so all
// levels share one context and one accelerator group, which the caller must keep alive during the
// build.
class MenuBuilder {
public:
    MenuBuilder(ContextPtr context, GtkAccelGroup* accelerators)
        : context_(std::move(context)), accelerators_(accelerators) {}

    // Appends the entries while dropping leading, doubled and trailing separators. Separator, A,
    // separator, Show All, separator, B, separator comes out as A, separator, B. On failure the
    // items appended so far stay in `shell`, and the caller has to destroy it.
    base::Status fill(GtkMenuShell* shell, const std::vector<MenuEntry>& entries) {
        bool after_separator = true;  // no separator at the start
        GtkWidget* last = nullptr;
        for (const auto& entry : entries) {
            auto widget = build(entry);
            if (!widget) {
                return base::fail(widget.error());
            }
            GtkWidget* item = *widget;
            // Skipped without touching after_separator, so separators on both sides of an omitted
            // item still count as doubled.
            if (item == nullptr) {
                continue;
            }
            const bool separator = GTK_IS_SEPARATOR_MENU_ITEM(item);
            if (separator && after_separator) {
                discard(item);
                continue;
            }
            gtk_menu_shell_append(shell, item);
            gtk_widget_show(item);
            after_separator = separator;
            last = item;
        }
        // Doubled separators were never appended, so at most one can trail; it already belongs to
        // the shell, so destroying it is enough and discard() would be wrong.
        if (last != nullptr && after_separator) {
            gtk_widget_destroy(last);
        }
        return {};
    }

private:
    // The item's widget (floating, or destroyed again by the caller); null for items left out.
    base::Result<GtkWidget*> build(const MenuEntry& entry) {
        if (const auto* submenu = entry.as<Submenu>()) {
            GtkWidget* item = gtk_menu_item_new_with_label(submenu->text.c_str());
            GtkWidget* menu = gtk_menu_new();
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
            gtk_widget_set_sensitive(item, submenu->enabled ? TRUE : FALSE);
            // The submenu is attached before it is filled, so on failure discarding the item takes
            // the half-filled menu with it.
            if (auto filled = fill(GTK_MENU_SHELL(menu), submenu->items()); !filled) {
                discard(item);
                return base::fail(filled.error());
            }
            return item;
        }
        if (const auto* normal = entry.as<MenuItem>()) {
            GtkWidget* item = gtk_menu_item_new_with_label(normal->text.c_str());
            gtk_widget_set_sensitive(item, normal->enabled ? TRUE : FALSE);
            if (normal->accelerator) {
                // An unreadable accelerator fails the whole menu rather than just losing the
                // shortcut; the error names the item by id.
                if (auto bound = bind(item, *normal->accelerator); !bound) {
                    discard(item);
                    return base::fail("menu item `" + normal->id + "`: " + bound.error());
                }
            }
            // The action holds its own copy of the id, so the entries need not outlive the build.
            connect_action(item, ItemAction{context_, normal->id});
            return item;
        }
        if (const auto* predefined = entry.as<PredefinedItem>()) {
            if (!has_counterpart(predefined->kind)) {
                // Null is not an error: it tells fill() to leave this entry out.
                return nullptr;
            }
            GtkWidget* item = gtk_menu_item_new_with_label(predefined->text.c_str());
            if (const auto shortcut = shortcut_of(predefined->kind); shortcut.accelerator != nullptr) {
                // The platform's own texts always parse.
                if (shortcut.bound) {
                    (void)bind(item, shortcut.accelerator);
                } else {
                    show_only(item, shortcut.accelerator);
                }
            }
            connect_action(item, ItemAction{context_, *predefined});
            return item;
        }
        // Whatever is not a submenu, normal item or predefined item becomes a separator, so a new
        // entry type needs its own branch above.
        return gtk_separator_menu_item_new();
    }

    base::Status bind(GtkWidget* item, std::string_view accelerator) {
        auto chords = parse_accelerator(accelerator);
        if (!chords) {
            return base::fail(chords.error());
        }
        bool first = true;
        for (const auto& chord : *chords) {
            // Only the first chord gets the visible flag and appears in the label; the others work
            // unseen, such as Ctrl with the keypad's plus for "Ctrl+Plus".
            gtk_widget_add_accelerator(item, "activate", accelerators_, chord.key, chord.modifiers,
                                       first ? GTK_ACCEL_VISIBLE : GtkAccelFlags{});
            first = false;
        }
        return {};
    }

    static void show_only(GtkWidget* item, std::string_view accelerator) {
        const auto chords = parse_accelerator(accelerator);
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        if (chords && GTK_IS_ACCEL_LABEL(label)) {
            // Sets only the label's text and adds nothing to the accelerator group, so the key
            // press still reaches the focused widget.
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), chords->front().key, chords->front().modifiers);
        }
    }

    ContextPtr context_;
    GtkAccelGroup* accelerators_;
};

// The bar a window shows, kept on the window so that a later install can replace it.
struct InstalledBar {
    GtkWidget* bar = nullptr;  // the window's box holds it
    // Kept so that the next install can take exactly this group off the window.
    glib::ObjectPtr<GtkAccelGroup> accelerators;
};
constexpr const char* kInstalledBarKey = "kestrova-menu-bar";

}  // namespace

namespace gtk {

// Fills any menu shell, not just a bar. Each call makes a new context, so each filled menu has its
// own handler and About dialog; after the return only the item actions keep it alive.
base::Status fill_menu(Application& app, const Window& window, GtkMenuShell* shell,
                       const std::vector<MenuEntry>& entries, MenuEventHandler on_event,
                       GtkAccelGroup* accelerators) {
    auto context = std::make_shared<MenuContext>(app, window, std::move(on_event));
    return MenuBuilder(std::move(context), accelerators).fill(shell, entries);
}

}  // namespace gtk

base::Status install_menu_bar(Application& app, std::string_view window_label, MenuBar bar,
                              MenuEventHandler on_event) {
    // Checked before any GTK call, and reported as a failure instead of an assertion.
    if (!is_main_thread()) {
        return base::fail("the menu bar can only be installed on the main thread");
    }
    const auto window = app.window(window_label);
    GtkWindow* native = window ? gtk::native_window(*window) : nullptr;
    GtkBox* layout = window ? gtk::window_layout(*window) : nullptr;
    if (native == nullptr || layout == nullptr) {
        return base::fail("no window labelled `" + std::string(window_label) + "` to show the menu bar in");
    }

    // The new bar is built completely before the old one is touched, so a bad entry leaves the
    // window with the menu it had.
    auto accelerators = glib::ObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    // Holds a reference of its own until the end of the function, by which time the window's box
    // has taken one.
    const auto widget = glib::ObjectPtr<GtkWidget>::sink(gtk_menu_bar_new());
    if (auto filled = gtk::fill_menu(app, *window, GTK_MENU_SHELL(widget.get()), bar.items(), std::move(on_event),
                                     accelerators.get());
        !filled) {
        // Destroys the partly filled bar and its items, whose actions then release the context.
        gtk_widget_destroy(widget.get());
        return filled;
    }

    if (auto* previous = static_cast<InstalledBar*>(g_object_get_data(G_OBJECT(native), kInstalledBarKey))) {
        // Without this the old bar's group would stay attached to the window beside the new one.
        // The record itself is still needed on the next line and is freed only when its key is
        // overwritten below.
        gtk_window_remove_accel_group(native, previous->accelerators.get());
        gtk_widget_destroy(previous->bar);
    }
    gtk_box_pack_start(layout, widget.get(), FALSE, FALSE, 0);
    // Packing puts the bar after the existing children; moving it to position 0 places it above
    // the content.
    gtk_box_reorder_child(layout, widget.get(), 0);
    gtk_widget_show(widget.get());
    gtk_window_add_accel_group(native, accelerators.get());
    // Storing under the same key runs the previous record's deleter, and the window runs this one
    // when it goes. The group is moved into the record only after the window was given it above.
    g_object_set_data_full(G_OBJECT(native), kInstalledBarKey, new InstalledBar{widget.get(), std::move(accelerators)},
                           [](gpointer data) { delete static_cast<InstalledBar*>(data); });
    return {};
}

}  // namespace shell
