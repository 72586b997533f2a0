// The bookmark commands' file dialogs on GTK's native file chooser (the desktop portal's dialog
// where GTK uses one, GTK's own otherwise). The dialog is shown and left to answer through its
// "response" signal: no main loop is nested, so the program keeps serving other commands while
// the user chooses.

#include "browser/bookmark_dialogs.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "base/glib/glib_ptr.h"
#include "base/log.h"
#include "browser/gtk/log_target.h"

namespace browser_profile {
namespace {

namespace fs = std::filesystem;
namespace glib = base::glib;

// The window the dialog belongs to: the application's active one, when there is one.
GtkWindow* active_window() {
    GApplication* application = g_application_get_default();
    if (application == nullptr || !GTK_IS_APPLICATION(application)) {
        return nullptr;
    }
    return gtk_application_get_active_window(GTK_APPLICATION(application));
}

glib::ObjectPtr<GtkFileChooserNative> make_chooser(const FileDialogRequest& request) {
    const bool saving = request.kind == FileDialogKind::save;
    auto chooser = glib::ObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        request.title.c_str(), active_window(), saving ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        saving ? "_Save" : "_Open", "_Cancel"));
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
    gtk_file_chooser_set_local_only(files, TRUE);
    for (const FileFilter& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const std::string& extension : wanted.extensions) {
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(files, filter);  // takes the new filter's floating reference
    }
    if (saving) {
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        gtk_file_chooser_set_current_name(files, request.proposed_name.c_str());
    }
    return chooser;
}

// A dialog on screen: kept until it answers.
struct OpenDialog {
    glib::ObjectPtr<GtkFileChooserNative> chooser;
    glib::SignalConnection response;
    FileDialogDone done;
    RecoverableRun recover;
};

FileDialogAnswer chosen_file(GtkFileChooser* chooser, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) {
        return std::optional<fs::path>();
    }
    const glib::OwnedText name(gtk_file_chooser_get_filename(chooser));
    if (!name) {
        base::log::warn(kLogTarget, "the file dialog gave no local file");
        return base::fail("the dialog gave no local file");
    }
    return std::optional<fs::path>(fs::path(name.get()));
}

void answered(GtkNativeDialog* dialog, gint response, gpointer data) {
    const std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
    open->response.disconnect();
    FileDialogAnswer answer = std::optional<fs::path>();
    const base::Status read = open->recover([&] { answer = chosen_file(GTK_FILE_CHOOSER(dialog), response); });
    if (!read) {
        // The crash hook has logged the failure already.
        answer = base::fail(read.error());
    }
    std::move(open->done)(std::move(answer));
}

class GtkFileDialogs final : public FileDialogs {
public:
    explicit GtkFileDialogs(RecoverableRun recover) : recover_(std::move(recover)) {}

    void show(FileDialogRequest request, FileDialogDone done) override {
        auto open = std::make_unique<OpenDialog>();
        open->recover = recover_;
        const base::Status shown = recover_([&] {
            open->chooser = make_chooser(request);
            open->response = glib::connect(GTK_NATIVE_DIALOG(open->chooser.get()), "response", answered, open.get());
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->chooser.get()));
        });
        if (!shown) {
            // The crash hook has logged the failure already.
            done(base::fail(shown.error()));
            return;
        }
        // The answer only comes from the main loop, after this returns: the dialog owns itself
        // from here until its response.
        open->done = std::move(done);
        static_cast<void>(open.release());
    }

private:
    RecoverableRun recover_;
};

}  // namespace

std::shared_ptr<FileDialogs> system_file_dialogs(RecoverableRun recover) {
    return std::make_shared<GtkFileDialogs>(std::move(recover));
}

}  // namespace browser_profile
