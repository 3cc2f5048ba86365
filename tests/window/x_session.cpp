/*
 * Lets a test act as a second X client next to the program under test: it finds the program's
 * window, reads its geometry and pixels, and sends it events, focus and typed keys. ConnectX comes
 * first, since the other calls that take an XClient work on the connection it stores, until
 * DisconnectX closes it. X errors are swallowed, so failure shows in return values. Waiting is
 * done by polling against deadlines on one monotonic clock.
 */
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

Display* Dpy(XClient& client) { return static_cast<Display*>(client.display); }

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The X server must not take a test down with it when a window goes away
// under its feet.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool ConnectX(XClient& client, const std::string& display) {
  // Xlib keeps one error handler per process, so this also covers any other connection the test
  // process has. The default handler would print the error and exit.
  XSetErrorHandler(IgnoreXError);
  client.display = XOpenDisplay(display.c_str());
  return client.display != nullptr;
}

void DisconnectX(XClient& client) {
  if (client.display != nullptr) XCloseDisplay(Dpy(client));
  client.display = nullptr;
}

// Looks only at direct children of the root window, and returns 0 if no match turns up in time.
// The body runs before the deadline is tested, so even a timeout of 0 gets one full look.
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
          // Xlib hands back format 32 data as an array of long, 64 bits wide on most 64-bit
          // systems, hence the cast. The window must also be viewable: the pid can be set before
          // the window is mapped, and an unmapped one can be neither captured nor focused.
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
  // The length is counted in 32-bit units, so 4096 allows 16384 bytes of title. A missing property
  // or one of another type leaves the title empty.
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
  // Hints may exist without a minimum size; the flag tells whether those two fields were filled
  // in.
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
  // Makes the server finish this client's earlier requests, such as a resize, before the size is
  // read. It does not wait for the program to redraw.
  XSync(Dpy(client), False);
  int width = 0, height = 0;
  if (!WindowSize(client, window, width, height)) return false;
  return CaptureArea(client, window, 0, 0, width, height, picture);
}

// The area is relative to the window. XGetImage refuses one that reaches outside the window or off
// the screen; with the error ignored that arrives as a null image, and picture stays unchanged.
bool CaptureArea(XClient& client, unsigned long window, int x0, int y0, int width, int height,
                 WindowPicture& picture) {
  Display* display = Dpy(client);
  if (width <= 0 || height <= 0) return false;
  XImage* image = XGetImage(display, window, x0, y0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  // Scales one colour channel to 0..255 whatever the depth of the visual. With mask 0xF800 the
  // shift is 11 and top is 31, so a value of 31 gives 255 and 16 gives 131.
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

// Maps a page pixel to the window pixel at the middle of its scaled block, inside a centred 4:3
// picture. A 1000x500 window gives w = 666 and a left margin of 167; page column 10 covers picture
// columns 21 and 22, so wx = 167 + 21 = 188.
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
    // A side shorter than the page skips some page pixels; those have no run and give -1.
    return first < 0 ? -1 : (first + last) / 2;
  };
  wx = (windowWidth - w) / 2 + middle(px, w, 320);
  wy = (windowHeight - h) / 2 + middle(py, h, 200);
}

void WatchKeyPresses(XClient& client, unsigned long window) {
  XSelectInput(Dpy(client), window, KeyPressMask);
  XSync(Dpy(client), False);
}

// Needs WatchKeyPresses on the window first. The result is the moment the event was read here, on
// MonotonicNow's clock, or -1 on timeout.
double NextKeyPress(XClient& client, double timeoutSeconds) {
  Display* display = Dpy(client);
  const double deadline = MonotonicNow() + timeoutSeconds;
  for (;;) {
    // Drain Xlib's own queue before polling: events already read from the socket no longer make it
    // readable, so poll would sleep past them.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress) return MonotonicNow();
    }
    const double left = deadline - MonotonicNow();
    if (left <= 0) return -1;
    pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    // The added millisecond rounds up; with 0.4 ms left the cast gives 0, and the loop would spin
    // without sleeping.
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
  // With an empty event mask the server delivers the event to the client that created the window,
  // which then decides itself how to close.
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

// The sync means the server has handled the focus change before this returns, so keys sent
// afterwards over another connection find it in place.
void FocusWindow(XClient& client, unsigned long window) {
  XSetInputFocus(Dpy(client), window, RevertToParent, CurrentTime);
  XSync(Dpy(client), False);
}

int Xdotool(const std::string& display, const std::vector<std::string>& arguments) {
  Launch launch;
  launch.argv = {"xdotool"};
  launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
  launch.env = {"DISPLAY=" + display};
  return RunProgram(launch, 30);
}

double MonotonicNow() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Rereads the whole file each pass, so text written in pieces is still found, and a file that does
// not exist yet counts as empty. On timeout, content holds the last read, useful for a failure
// message.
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
