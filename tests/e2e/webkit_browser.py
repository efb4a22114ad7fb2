#!/usr/bin/python3
"""A WebKitGTK browser for WebKitWebDriver with WebKit's minimum and default
font sizes set, which MiniBrowser's command line cannot set (it takes only
the settings that are switches or texts):

    webkit_browser.py --automation [--minimum-font-size=PIXELS] [--default-font-size=PIXELS]

Each window is a bare web view, so that its size is the page's viewport.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

NAME = "MIRN test browser"


def pixels(args, option, unset):
    for arg in args:
        if arg.startswith(f"--{option}="):
            return int(arg.split("=", 1)[1])
    return unset


def main():
    context = WebKit2.WebContext.get_default()
    context.set_automation_allowed("--automation" in sys.argv[1:])
    settings = WebKit2.Settings()
    settings.set_minimum_font_size(pixels(sys.argv[1:], "minimum-font-size", 0))
    settings.set_default_font_size(pixels(sys.argv[1:], "default-font-size", settings.get_default_font_size()))
    windows = []

    # The driver closes the windows when its session ends; the browser ends
    # with the last, so that its web processes go before its folders do.
    def window_gone(window):
        windows.remove(window)
        if not windows:
            Gtk.main_quit()

    def create_view(_session):
        view = WebKit2.WebView(web_context=context, settings=settings, is_controlled_by_automation=True)
        window = Gtk.Window()
        window.set_default_size(390, 844)
        window.add(view)
        view.connect("close", lambda _view: window.destroy())
        windows.append(window)
        window.connect("destroy", window_gone)
        window.show_all()
        return view

    def automation_started(_context, session):
        info = WebKit2.ApplicationInfo()
        info.set_name(NAME)
        info.set_version(1, 0, 0)
        session.set_application_info(info)
        session.connect("create-web-view", create_view)

    context.connect("automation-started", automation_started)
    Gtk.main()


if __name__ == "__main__":
    main()
