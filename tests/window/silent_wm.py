#!/usr/bin/python3
"""A window manager that says it answers _NET_REQUEST_FRAME_EXTENTS and never does, as some
do: it maps and places windows as asked, draws no frames, and ignores every client message.

    silent_wm.py        (on the DISPLAY of the environment; runs until killed)"""

from Xlib import X, Xatom, display

SUPPORTED = ["_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME", "_NET_REQUEST_FRAME_EXTENTS",
             "_NET_FRAME_EXTENTS"]


def main():
    x = display.Display()
    root = x.screen().root
    root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    x.sync()

    check = root.create_window(-1, -1, 1, 1, 0, X.CopyFromParent, X.InputOnly, X.CopyFromParent)
    check.change_property(x.intern_atom("_NET_WM_NAME"), x.intern_atom("UTF8_STRING"), 8, b"silent")
    # The check window last: a client that sees it may rely on the rest.
    root.change_property(x.intern_atom("_NET_SUPPORTED"), Xatom.ATOM, 32,
                         [x.intern_atom(name) for name in SUPPORTED])
    for window in (root, check):
        window.change_property(x.intern_atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW, 32, [check.id])
    x.sync()

    while True:
        event = x.next_event()
        if event.type == X.MapRequest:
            event.window.map()
        elif event.type == X.ConfigureRequest:
            wanted = {name: getattr(event, name) for name, bit in (
                ("x", X.CWX), ("y", X.CWY), ("width", X.CWWidth), ("height", X.CWHeight),
                ("border_width", X.CWBorderWidth)) if event.value_mask & bit}
            event.window.configure(**wanted)
        x.flush()


if __name__ == "__main__":
    main()
