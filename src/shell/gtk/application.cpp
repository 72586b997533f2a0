#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <array>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/glib/glib_ptr.h"
#include "base/log.h"
#include "base/panic.h"
#include "shell/application.h"
#include "shell/icon_image.h"
#include "shell/main_thread.h"
#include "shell/gtk/relaunch.h"
#include "shell/gtk/window_core.h"

namespace glib = base::glib;

namespace shell {

struct Application::Impl {
    ApplicationOptions options;
    std::optional<IconImage> default_icon;
    Application* owner = nullptr;
    glib::ObjectPtr<GtkApplication> gtk_app;
    std::vector<glib::SignalConnection> gtk_app_signals;

    SecondLaunchHandler second_launch;
    WindowEventHandler window_event;
    RunEventHandler run_event;
    SetupHandler setup;

    mutable std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<detail::WindowCore>, std::less<>> windows;

    // This application's number among the window system's owners (main_thread.h).
    std::uint64_t life = 0;

    // Main thread only.
    // Set once the identifier is claimed: the status a second launch ends with, or none.
    std::optional<std::optional<int>> hand_off;
    bool started = false;
    bool exit_requested = false;
    int exit_code = 0;
    std::optional<int> quit_signal;
    std::exception_ptr failure;

    // The termination signals, watched on the main loop while it runs.
    struct SignalWatch {
        Impl* impl = nullptr;
        int number = 0;
        glib::AttachedSource source;
    };
    std::array<SignalWatch, 3> signal_watches{{{nullptr, SIGTERM, {}}, {nullptr, SIGINT, {}}, {nullptr, SIGHUP, {}}}};

    GApplication* gapp() const { return G_APPLICATION(gtk_app.get()); }

    // Our callbacks run inside GLib's C frames, which an exception must not cross: a fatal
    // error ends the loop and leaves run() by the same exception instead.
    template <class Fn>
    void guarded(Fn&& fn) {
        try {
            fn();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
            g_application_quit(gapp());
        }
    }

    void raise(RunEventKind kind, std::optional<int> code = std::nullopt) {
        if (run_event) {
            run_event(*owner, RunEvent{kind, code});
        }
    }

    void begin_exit(int code) {
        if (exit_requested) {
            return;
        }
        exit_requested = true;
        exit_code = code;
        raise(RunEventKind::exit_requested, code);
        g_application_quit(gapp());
    }

    // Emitted when this process claims the identifier as the first instance, which may be
    // well before run(); the setup waits for the loop.
    static void on_startup(GApplication* app, gpointer) {
        // The application lives until exit(), not until its last window closes: closing the
        // main window only hides it.
        g_application_hold(app);
    }

    // The loop is ready: the first thing run() does in the first instance.
    void start() {
        guarded([&] {
            started = true;
            if (setup) {
                if (auto status = setup(*owner); !status) {
                    base::panic("failed to set up the application: " + status.error());
                }
            }
        });
    }

    // A termination signal asks for the exit like exit() does; the process ends by that signal
    // once the exit is done. Signals that come while the exit runs change nothing.
    static gboolean on_quit_signal(gpointer data) {
        auto* watch = static_cast<SignalWatch*>(data);
        Impl* impl = watch->impl;
        if (!impl->exit_requested) {
            impl->quit_signal = watch->number;
            impl->guarded([&] { impl->begin_exit(128 + watch->number); });
        }
        return G_SOURCE_CONTINUE;
    }

    // A signal the process was started with ignored stays ignored: launched with nohup, or in
    // the background of a shell, the program must not quit when the terminal goes.
    void watch_signals() {
        for (SignalWatch& watch : signal_watches) {
            struct sigaction current {};
            if (sigaction(watch.number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
                continue;
            }
            watch.impl = this;
            watch.source = glib::AttachedSource(g_unix_signal_add(watch.number, &Impl::on_quit_signal, &watch));
        }
    }

    // Removing the last watch of a signal gives it back its default action.
    void unwatch_signals() {
        for (SignalWatch& watch : signal_watches) {
            watch.source.reset();
        }
    }

    static gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // This process's own launch arrives here first, once the loop is ready; only launches
        // of other processes are second launches.
        if (g_application_command_line_get_is_remote(command_line) == FALSE) {
            if (!impl->started) {
                impl->start();
            }
            return 0;
        }
        gint argc = 0;
        const glib::OwnedTexts argv(g_application_command_line_get_arguments(command_line, &argc));
        std::vector<std::string> arguments;
        for (gint i = 1; i < argc; ++i) {
            arguments.emplace_back(argv.get()[i]);
        }
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        const std::string directory = cwd != nullptr ? cwd : "";
        impl->guarded([&] {
            if (impl->second_launch) {
                impl->second_launch(*impl->owner, arguments, directory);
            }
        });
        return 0;  // the second process's exit status
    }

    // Emitted after the loop while this thread still owns the main context, so the exit
    // handlers can still run main-thread work at once.
    static void on_shutdown(GApplication*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->started || impl->failure) {
            return;
        }
        impl->guarded([&] {
            if (!impl->exit_requested) {
                // The loop ended without exit(): the exit is still announced first.
                impl->exit_requested = true;
                impl->raise(RunEventKind::exit_requested, impl->exit_code);
            }
            impl->raise(RunEventKind::exit, impl->exit_code);
        });
    }

    static void on_activate(GApplication*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        if (impl->started && !impl->exit_requested) {
            impl->guarded([&] { impl->raise(RunEventKind::reopen); });
        }
    }
};

base::Result<std::unique_ptr<Application>> Application::create(ApplicationOptions options) {
    if (g_application_id_is_valid(options.identifier.c_str()) == FALSE) {
        return base::fail("`" + options.identifier + "` is not a valid application identifier");
    }
    // The windows' X11 class comes from the program name: naming the program after the
    // application lets desktops match its windows with its desktop entry. Only the first
    // application of a process can set it.
    if (g_get_prgname() == nullptr) {
        g_set_prgname(options.identifier.c_str());
    }
    std::unique_ptr<Application> app(new Application());
    app->impl_ = std::make_shared<Impl>();
    Impl& impl = *app->impl_;
    impl.options = std::move(options);
    if (impl.options.default_window_icon) {
        if (auto icon = icon_image_from_rgba(*impl.options.default_window_icon)) {
            impl.default_icon = std::move(*icon);
        } else {
            base::log::warn("window", "the default window icon is not used: {}", icon.error());
        }
    }
    impl.owner = app.get();
    impl.life = begin_application_life();
    impl.gtk_app = glib::ObjectPtr<GtkApplication>::adopt(
        gtk_application_new(impl.options.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    impl.gtk_app_signals.push_back(glib::connect(impl.gapp(), "startup", &Impl::on_startup, &impl));
    impl.gtk_app_signals.push_back(glib::connect(impl.gapp(), "command-line", &Impl::on_command_line, &impl));
    impl.gtk_app_signals.push_back(glib::connect(impl.gapp(), "activate", &Impl::on_activate, &impl));
    impl.gtk_app_signals.push_back(glib::connect(impl.gapp(), "shutdown", &Impl::on_shutdown, &impl));
    return app;
}

Application::~Application() {
    Impl& impl = *impl_;
    // From here on the window system's objects of this application may no longer go.
    end_application_life(impl.life);
    impl.unwatch_signals();
    impl.window_event = nullptr;
    impl.run_event = nullptr;
    impl.second_launch = nullptr;
    std::map<std::string, std::shared_ptr<detail::WindowCore>, std::less<>> windows;
    {
        std::lock_guard lock(impl.windows_mutex);
        windows = impl.windows;
    }
    for (auto& [label, core] : windows) {
        core->on_event = nullptr;
        detail::destroy_window(*core);
    }
    impl.gtk_app_signals.clear();
    impl.gtk_app.reset();
}

void Application::on_second_launch(SecondLaunchHandler handler) { impl_->second_launch = std::move(handler); }

void Application::on_window_event(WindowEventHandler handler) { impl_->window_event = std::move(handler); }

namespace {

// GApplication takes the command line as C strings; `arguments` must outlive the result.
std::vector<char*> c_arguments(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

std::optional<int> Application::hand_off_to_running_instance() {
    Impl& impl = *impl_;
    if (impl.hand_off) {
        return *impl.hand_off;
    }
    glib::Error error;
    if (g_application_register(impl.gapp(), nullptr, error.out()) == FALSE) {
        base::log::error("app", "could not register the application `{}`: {}", impl.options.identifier,
                         error.message());
        impl.hand_off = std::optional<int>(1);
        return *impl.hand_off;
    }
    if (g_application_get_is_remote(impl.gapp()) == FALSE) {
        impl.hand_off = std::optional<int>();
        return std::nullopt;
    }
    // Running a remote application sends it this launch's command line and working directory
    // and gives its answer; no loop of our own runs.
    std::vector<std::string> arguments = impl.options.arguments;
    if (arguments.empty()) {
        arguments.emplace_back(impl.options.identifier);
    }
    std::vector<char*> argv = c_arguments(arguments);
    impl.hand_off = std::optional<int>(g_application_run(impl.gapp(), static_cast<int>(arguments.size()), argv.data()));
    return *impl.hand_off;
}

int Application::run(SetupHandler setup, RunEventHandler on_run_event) {
    Impl& impl = *impl_;
    set_main_thread();
    if (const auto handed = hand_off_to_running_instance()) {
        mark_main_loop_ended();
        return *handed;
    }
    impl.setup = std::move(setup);
    impl.run_event = std::move(on_run_event);

    std::vector<std::string> arguments = impl.options.arguments;
    if (arguments.empty()) {
        arguments.emplace_back(impl.options.identifier);
    }
    std::vector<char*> argv = c_arguments(arguments);

    impl.watch_signals();
    // The setup runs from the first command line, this process's own, once the loop is ready.
    const int status = g_application_run(impl.gapp(), static_cast<int>(arguments.size()), argv.data());
    impl.unwatch_signals();
    // Work posted from now on has no loop to run it: its waiters learn that at once.
    mark_main_loop_ended();
    if (impl.failure) {
        std::rethrow_exception(std::exchange(impl.failure, nullptr));
    }
    // Without a setup the run never got going (GApplication refused the command line).
    return impl.started ? impl.exit_code : status;
}

std::optional<int> Application::quit_signal() const { return impl_->quit_signal; }

std::vector<std::string> Application::launch_arguments() const {
    const auto& all = impl_->options.arguments;
    return all.empty() ? std::vector<std::string>{} : std::vector<std::string>(all.begin() + 1, all.end());
}

const std::string& Application::identifier() const { return impl_->options.identifier; }

base::Result<Window> Application::create_window(const WindowEntry& entry, InitialVisibility visibility) {
    if (!is_main_thread()) {
        return base::fail("window `" + entry.label + "` must be created on the main thread");
    }
    {
        std::lock_guard lock(impl_->windows_mutex);
        if (impl_->windows.contains(entry.label)) {
            return base::fail("a window labelled `" + entry.label + "` already exists");
        }
    }
    auto core = detail::build_window(impl_->gtk_app.get(), entry, visibility,
                                     impl_->default_icon ? &*impl_->default_icon : nullptr);
    if (!core) {
        return base::fail(std::move(core.error()));
    }
    std::weak_ptr<Impl> weak = impl_;
    (*core)->on_event = [weak](const Window& window, WindowEvent& event) {
        if (auto impl = weak.lock(); impl && impl->window_event) {
            impl->guarded([&] { impl->window_event(window, event); });
        }
    };
    (*core)->on_destroyed = [weak](const std::shared_ptr<detail::WindowCore>& destroyed) {
        if (auto impl = weak.lock()) {
            std::lock_guard lock(impl->windows_mutex);
            if (auto found = impl->windows.find(destroyed->label);
                found != impl->windows.end() && found->second == destroyed) {
                impl->windows.erase(found);
            }
        }
    };
    std::lock_guard lock(impl_->windows_mutex);
    impl_->windows.emplace(entry.label, *core);
    return Window(*core);
}

std::optional<Window> Application::window(std::string_view label) const {
    std::lock_guard lock(impl_->windows_mutex);
    if (auto found = impl_->windows.find(label); found != impl_->windows.end()) {
        return Window(found->second);
    }
    return std::nullopt;
}

void Application::exit(int code) {
    std::weak_ptr<Impl> weak = impl_;
    run_on_main([weak, code] {
        if (auto impl = weak.lock()) {
            impl->guarded([&] { impl->begin_exit(code); });
        }
    });
}

base::Status Application::relaunch(const RelaunchArgumentFilter& keep) {
    if (!is_main_thread()) {
        return base::fail("the application can only be restarted from the main thread");
    }
    return gtk::relaunch_process(keep);
}

}  // namespace shell
