#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

Display* Dpy(XClient& client) { return static_cast<Display*>(client.display); }

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The X server must not take a test down with it when a window goes away
// under its feet.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

void ExecWithEnvironment(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  for (const std::string& assignment : env) {
    const std::size_t eq = assignment.find('=');
    const std::string name = assignment.substr(0, eq);
    if (eq == std::string::npos || eq + 1 == assignment.size())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), assignment.substr(eq + 1).c_str(), 1);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void RedirectTo(int fd, const std::string& path, int flags) {
  const int opened = open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
  if (opened < 0) _exit(126);
  dup2(opened, fd);
  close(opened);
}

}  // namespace

bool ToolInstalled(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool ConnectX(XClient& client, const std::string& display) {
  XSetErrorHandler(IgnoreXError);
  client.display = XOpenDisplay(display.c_str());
  return client.display != nullptr;
}

void DisconnectX(XClient& client) {
  if (client.display != nullptr) XCloseDisplay(Dpy(client));
  client.display = nullptr;
}

unsigned long FindWindowOf(XClient& client, pid_t pid, double timeoutSeconds) {
  Display* display = Dpy(client);
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  const double deadline = MonotonicNow() + timeoutSeconds;
  do {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && found == 0; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data != nullptr) {
          XWindowAttributes attributes;
          if (items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
              XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
          XFree(data);
        }
      }
      if (children != nullptr) XFree(children);
    }
    if (found != 0) return found;
    Sleep(0.02);
  } while (MonotonicNow() < deadline);
  return 0;
}

bool WindowSize(XClient& client, unsigned long window, int& width, int& height) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(Dpy(client), window, &attributes)) return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

std::string WindowTitle(XClient& client, unsigned long window) {
  Display* display = Dpy(client);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 8) title.assign(reinterpret_cast<const char*>(data), items);
    XFree(data);
  }
  return title;
}

bool MinimumWindowSize(XClient& client, unsigned long window, int& width, int& height) {
  XSizeHints hints = {};
  long supplied = 0;
  if (XGetWMNormalHints(Dpy(client), window, &hints, &supplied) == 0 || (hints.flags & PMinSize) == 0) return false;
  width = hints.min_width;
  height = hints.min_height;
  return true;
}

bool WindowPosition(XClient& client, unsigned long window, int& x, int& y) {
  Window child = 0;
  return XTranslateCoordinates(Dpy(client), window, DefaultRootWindow(Dpy(client)), 0, 0, &x, &y, &child) != 0;
}

bool CaptureWindow(XClient& client, unsigned long window, WindowPicture& picture) {
  XSync(Dpy(client), False);
  int width = 0, height = 0;
  if (!WindowSize(client, window, width, height)) return false;
  return CaptureArea(client, window, 0, 0, width, height, picture);
}

bool CaptureArea(XClient& client, unsigned long window, int x0, int y0, int width, int height,
                 WindowPicture& picture) {
  Display* display = Dpy(client);
  if (width <= 0 || height <= 0) return false;
  XImage* image = XGetImage(display, window, x0, y0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  auto channel = [](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0u;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long value = (pixel & mask) >> shift, top = mask >> shift;
    return static_cast<unsigned>(value * 255 / top);
  };
  picture.width = width;
  picture.height = height;
  picture.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      picture.pixels[static_cast<std::size_t>(y) * width + x] = channel(pixel, image->red_mask) << 16 |
                                                                 channel(pixel, image->green_mask) << 8 |
                                                                 channel(pixel, image->blue_mask);
    }
  XDestroyImage(image);
  return true;
}

void WindowPixelOf(int windowWidth, int windowHeight, int px, int py, int& wx, int& wy) {
  int w = windowWidth, h = windowHeight;
  if (windowWidth * 3 > windowHeight * 4)
    w = windowHeight * 4 / 3;
  else
    h = windowWidth * 3 / 4;
  // Window pixel d of a side of `size` shows page pixel floor((d + 0.5) *
  // pixels / size); the middle of the run of those that show p.
  auto middle = [](int p, int size, int pixels) {
    int first = -1, last = -1;
    for (int d = 0; d < size; ++d)
      if (static_cast<int>((2LL * d + 1) * pixels / (2LL * size)) == p) {
        if (first < 0) first = d;
        last = d;
      }
    return first < 0 ? -1 : (first + last) / 2;
  };
  wx = (windowWidth - w) / 2 + middle(px, w, 320);
  wy = (windowHeight - h) / 2 + middle(py, h, 200);
}

void WatchKeyPresses(XClient& client, unsigned long window) {
  XSelectInput(Dpy(client), window, KeyPressMask);
  XSync(Dpy(client), False);
}

double NextKeyPress(XClient& client, double timeoutSeconds) {
  Display* display = Dpy(client);
  const double deadline = MonotonicNow() + timeoutSeconds;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress) return MonotonicNow();
    }
    const double left = deadline - MonotonicNow();
    if (left <= 0) return -1;
    pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left * 1000) + 1);
  }
}

void RequestClose(XClient& client, unsigned long window) {
  Display* display = Dpy(client);
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

void ResizeWindow(XClient& client, unsigned long window, int width, int height) {
  // At the top left, so that the whole window lies on the screen and can be read.
  MoveResizeWindow(client, window, 0, 0, width, height);
}

void MoveResizeWindow(XClient& client, unsigned long window, int x, int y, int width, int height) {
  XMoveResizeWindow(Dpy(client), window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(Dpy(client), False);
}

void FocusWindow(XClient& client, unsigned long window) {
  XSetInputFocus(Dpy(client), window, RevertToParent, CurrentTime);
  XSync(Dpy(client), False);
}

int Xdotool(const std::string& display, const std::vector<std::string>& arguments) {
  Launch launch;
  launch.argv = {"xdotool"};
  launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
  launch.env = {"DISPLAY=" + display};
  return WaitForExit(StartProgram(launch), 30);
}

pid_t StartProgram(const Launch& launch) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(125);
  if (launch.terminal >= 0) {
    setsid();
    ioctl(launch.terminal, TIOCSCTTY, 0);
    dup2(launch.terminal, STDIN_FILENO);
    dup2(launch.terminal, STDOUT_FILENO);
    if (launch.terminal > STDERR_FILENO) close(launch.terminal);
  } else {
    RedirectTo(STDIN_FILENO, launch.input, O_RDONLY);
    RedirectTo(STDOUT_FILENO, launch.output, O_WRONLY | O_CREAT | O_TRUNC);
  }
  RedirectTo(STDERR_FILENO, launch.error, O_WRONLY | O_CREAT | O_TRUNC);
  // A test runner may have signals blocked or ignored; the program starts clean.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ExecWithEnvironment(launch.argv, launch.env);
  return -1;
}

int WaitForExit(pid_t pid, double timeoutSeconds) {
  if (pid <= 0) return -1;
  const double deadline = MonotonicNow() + timeoutSeconds;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (MonotonicNow() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    Sleep(0.005);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double MonotonicNow() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

bool WaitForText(const std::string& path, const std::string& text, double timeoutSeconds, std::string* content) {
  const double deadline = MonotonicNow() + timeoutSeconds;
  for (;;) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (content != nullptr) *content = s.str();
    if (s.str().find(text) != std::string::npos) return true;
    if (MonotonicNow() > deadline) return false;
    Sleep(0.005);
  }
}
