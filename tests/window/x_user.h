// A user at the X display, for the window tests: the pointer and the keys through
// the XTest extension, the screen through ImageMagick's import, and the program's
// top-level windows as the X server lists them (without a window manager, the
// window under the pointer gets the keys). It also starts the real program in a
// folder of its own, where it keeps its settings and battery files.
#pragma once

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace x_user {

struct screenshot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool empty() const { return rgb.empty(); }
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// The whole screen through ImageMagick's import, as a binary PPM.
inline screenshot take_screenshot(const std::string& folder) {
    screenshot s;
    const std::string file = folder + "/screen.ppm";
    const std::string command = "import -window root -depth 8 ppm:" + file + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return s;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> s.width >> s.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || s.width <= 0 || s.height <= 0) return {};
    s.rgb.resize(static_cast<size_t>(s.width) * s.height * 3);
    in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
    if (!in) return {};
    return s;
}

inline bool have_import() { return std::system("command -v import >/dev/null 2>&1") == 0; }

// A top-level window as the X server has it.
struct window {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool found() const { return id != 0; }
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

constexpr unsigned long key_return = 0xFF0D, key_escape = 0xFF1B, key_control = 0xFFE3, key_alt = 0xFFE9,
                        key_shift = 0xFFE1;

// Key and pointer events through XTest, and the window list through Xlib, both
// loaded at run time.
class user {
public:
    user() {
        x11_ = dlopen("libX11.so.6", RTLD_NOW);
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11_ || !xtst_) return;
        load(x11_, "XOpenDisplay", open_);
        load(x11_, "XCloseDisplay", close_);
        load(x11_, "XSync", sync_);
        load(x11_, "XKeysymToKeycode", keycode_);
        load(x11_, "XQueryTree", tree_);
        load(x11_, "XFree", free_);
        load(x11_, "XFetchName", name_);
        load(x11_, "XGetWindowAttributes", attributes_);
        load(x11_, "XInternAtom", atom_);
        load(x11_, "XSendEvent", send_);
        load(x11_, "XDestroyWindow", destroy_);
        load(xtst_, "XTestFakeKeyEvent", key_);
        load(xtst_, "XTestFakeMotionEvent", motion_);
        load(xtst_, "XTestFakeButtonEvent", button_);
        load(x11_, "XSetErrorHandler", error_handler_);
        if (open_ && close_ && sync_ && keycode_ && tree_ && free_ && name_ && attributes_ && atom_ && send_ && destroy_ &&
            key_ && motion_ && button_ && error_handler_)
            display_ = open_(nullptr);
        // A window can go between the listing of the windows and the question about it
        // (a chooser or a box closing): that question then fails, and the window is
        // passed over, instead of Xlib's default handler ending the test program.
        if (display_) error_handler_(ignore_error);
    }
    ~user() {
        if (display_) close_(display_);
        if (xtst_) dlclose(xtst_);
        if (x11_) dlclose(x11_);
    }
    user(const user&) = delete;
    user& operator=(const user&) = delete;

    bool usable() const { return display_ != nullptr; }

    void move(int x, int y) {
        motion_(display_, -1, x, y, 0);
        sync_(display_, False);
    }
    void click(int x, int y) {
        move(x, y);
        pause(50);
        button_(display_, 1, True, 0);
        button_(display_, 1, False, 0);
        sync_(display_, False);
        pause(100);
    }
    void key(unsigned long keysym, bool down) {
        key_(display_, keycode_(display_, keysym), down ? True : False, 0);
        sync_(display_, False);
    }
    // A key pressed and released, with a modifier held around it (0: none).
    void press(unsigned long keysym, unsigned long modifier = 0) {
        if (modifier) key(modifier, true);
        key(keysym, true);
        pause(30);
        key(keysym, false);
        if (modifier) key(modifier, false);
        pause(60);
    }
    // Letters, digits and . / - (their key symbols are their codes; capitals take Shift).
    void type(const std::string& text) {
        for (char c : text) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u >= 'A' && u <= 'Z') press(u - 'A' + 'a', key_shift);
            else press(u);
        }
    }

    // The mapped top-level window with this title (the newest when there are several),
    // other than the one given.
    window find(const std::string& title, Window other_than = 0) {
        window result;
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!tree_(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return result;
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (!name_(display_, children[i], &name) || !name) continue;
            const bool same = title == name;
            free_(name);
            XWindowAttributes a;
            if (!same || children[i] == other_than) continue;
            if (!attributes_(display_, children[i], &a) || a.map_state != IsViewable) continue;
            result = {children[i], a.x, a.y, a.width, a.height};
        }
        if (children) free_(children);
        return result;
    }
    // Waits until the window is mapped (or, gone = true, until it is not).
    window wait_for(const std::string& title, int limit_ms = 10000, bool gone = false, Window other_than = 0) {
        for (int waited = 0;; waited += 50) {
            const window w = find(title, other_than);
            if (w.found() != gone || waited >= limit_ms) return w;
            pause(50);
        }
    }
    bool wait_gone(const std::string& title, int limit_ms = 10000, Window other_than = 0) {
        return !wait_for(title, limit_ms, true, other_than).found();
    }

    // What a window manager sends when the user clicks a window's close box.
    void close_request(const window& w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w.id;
        e.xclient.message_type = atom_(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(atom_(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        send_(display_, w.id, False, NoEventMask, &e);
        sync_(display_, False);
    }

    // Another client destroys the window, as xdotool windowclose does.
    void destroy(const window& w) {
        destroy_(display_, w.id);
        sync_(display_, False);
    }

    static void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

private:
    static int ignore_error(Display*, XErrorEvent*) { return 0; }
    template <class F>
    static void load(void* library, const char* name, F& f) {
        f = reinterpret_cast<F>(dlsym(library, name));
    }
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    Display* display_ = nullptr;
    Display* (*open_)(const char*) = nullptr;
    int (*close_)(Display*) = nullptr;
    int (*sync_)(Display*, Bool) = nullptr;
    KeyCode (*keycode_)(Display*, KeySym) = nullptr;
    Status (*tree_)(Display*, Window, Window*, Window*, Window**, unsigned*) = nullptr;
    int (*free_)(void*) = nullptr;
    Status (*name_)(Display*, Window, char**) = nullptr;
    Status (*attributes_)(Display*, Window, XWindowAttributes*) = nullptr;
    Atom (*atom_)(Display*, const char*, Bool) = nullptr;
    Status (*send_)(Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*destroy_)(Display*, Window) = nullptr;
    int (*key_)(Display*, unsigned, Bool, unsigned long) = nullptr;
    int (*motion_)(Display*, int, int, int, unsigned long) = nullptr;
    int (*button_)(Display*, unsigned, Bool, unsigned long) = nullptr;
    XErrorHandler (*error_handler_)(XErrorHandler) = nullptr;
};

// Waits for the child; -1 when it has not ended in time.
inline int wait_exit(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The real program, a copy of build/kivo in a temporary folder of its own, with
// its output in output.txt there. The folder goes when the object does; a
// program still running then is killed.
class program {
public:
    // binary: the build's kivo; prepare may put files into the folder first.
    explicit program(const std::string& binary) {
        char pattern[] = "/tmp/kivo-user-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder_ = pattern;
        std::error_code error;
        std::filesystem::copy_file(binary, folder_ + "/kivo", error);
        if (error) folder_.clear();
    }
    ~program() {
        if (pid_ > 0 && wait_exit(pid_, 0) == -1) {
            kill(pid_, SIGKILL);
            wait_exit(pid_, 5);
        }
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    const std::string& folder() const { return folder_; }
    bool start(const std::vector<std::string>& arguments = {}) {
        if (folder_.empty()) return false;
        const std::string log = folder_ + "/output.txt";
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (chdir(folder_.c_str()) != 0) _exit(126);
            if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(125);
            setenv("SDL_AUDIODRIVER", "dummy", 0);
            std::vector<char*> argv;
            std::string name = "kivo";
            argv.push_back(name.data());
            std::vector<std::string> copies = arguments;
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv((folder_ + "/kivo").c_str(), argv.data());
            _exit(127);
        }
        return true;
    }
    // The exit status, or -1 when it has not ended within the limit.
    int wait(int seconds) {
        const int code = wait_exit(pid_, seconds);
        if (code != -1) pid_ = 0;
        return code;
    }
    std::string output() const { return read_text(folder_ + "/output.txt"); }

private:
    std::string folder_;
    pid_t pid_ = 0;
};

}  // namespace x_user
