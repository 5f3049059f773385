/*
 * Stands in for a real window behind the PluginWindow interface. Requests append their name to one
 * list in the order they arrive, while queries answer from two public flags or fixed values and
 * leave no trace. A test can set the flags first, run the code, then compare the list.
 */
#pragma once
// A window that records what it is asked, for the desktop layer's tests.
#include <string>
#include <vector>

#include "platform/plugins.h"

namespace kw::test {

class FakeWindow : public PluginWindow {
 public:
  std::vector<std::string> calls;
  bool maximized = false;
  bool visible = false;

  void show() override { calls.push_back("show"), visible = true; }
  void unminimize() override { calls.push_back("unminimize"); }
  void set_focus() override { calls.push_back("set_focus"); }
  void minimize() override { calls.push_back("minimize"); }
  // Only this method flips the flag; maximize and unmaximize just record, so is_maximized does not
  // follow them.
  void toggle_maximize() override { calls.push_back("toggle_maximize"), maximized = !maximized; }
  bool is_maximized() override { return maximized; }
  bool is_visible() override { return visible; }
  void request_close() override { calls.push_back("request_close"); }
  void destroy() override { calls.push_back("destroy"); }
  void maximize() override { calls.push_back("maximize"); }
  void unmaximize() override { calls.push_back("unmaximize"); }
  void start_dragging() override { calls.push_back("start_dragging"); }
  bool is_minimized() override { return false; }
  bool is_focused() override { return true; }
  Size inner_size() override { return {800, 600}; }
  Size outer_size() override { return {800, 600}; }
  Position inner_position() override { return {10, 20}; }
  Position outer_position() override { return {10, 20}; }
  double scale_factor() override { return 1.0; }
  void set_theme(WindowTheme theme) override {
    // A theme other than Dark or Light is recorded as system.
    calls.push_back(theme == WindowTheme::Dark    ? "set_theme dark"
                    : theme == WindowTheme::Light ? "set_theme light"
                                                  : "set_theme system");
  }
};

}  // namespace kw::test
