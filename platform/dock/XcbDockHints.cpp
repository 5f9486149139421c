// EWMH docking on XCB: the window type, the strut and the skip-taskbar state
// are properties on the client window; the window manager reads the type
// when the window is mapped, so callers change it while it is unmapped.

#include "platform/dock/DockHints.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string_view>

namespace Cartivo::Platform {

namespace {

// Works on the caller's XCB connection and never closes it; every request waits for its reply, and
// atoms are interned anew on each use, so each public call costs several round trips.
class XcbDockHints final : public DockHints {
public:
    explicit XcbDockHints(xcb_connection_t* connection) : m_connection(connection) {}

    std::string unavailableReason() const override
    {
        // A null or failed connection makes every other public call give up at once through
        // canDock().
        if (!m_connection || xcb_connection_has_error(m_connection))
            return "the connection to the X server is broken";
        return {};
    }

    bool setDock(std::uint64_t window, const StrutPartial& strut) override
    {
        if (!canDock())
            return false;
        const auto id = static_cast<xcb_window_t>(window);
        const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_DOCK");
        // The twelve cardinals in the order _NET_WM_STRUT_PARTIAL defines: the four thicknesses,
        // then the start and end pairs for the left, right, top and bottom edges.
        const std::array<std::uint32_t, 12> partial{strut.left,        strut.right,     strut.top,         strut.bottom,
                                                    strut.leftStartY,  strut.leftEndY,  strut.rightStartY, strut.rightEndY,
                                                    strut.topStartX,   strut.topEndX,   strut.bottomStartX, strut.bottomEndX};
        const std::array<std::uint32_t, 4> legacy{strut.left, strut.right, strut.top, strut.bottom};
        bool ok = replace(id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, &type, 1);
        // Each step runs even after an earlier one failed, since the call sits left of && ok, so
        // as many properties as possible are set and any failure still returns false.
        ok = keepOffTaskBar(id) && ok;
        ok = replace(id, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, partial.data(), partial.size()) && ok;
        ok = replace(id, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, legacy.data(), legacy.size()) && ok;
        return ok;
    }

    bool clearDock(std::uint64_t window) override
    {
        if (!canDock())
            return false;
        const auto id = static_cast<xcb_window_t>(window);
        // The window gets the utility type instead of losing its type, and keepOffTaskBar keeps it
        // out of the taskbar and pager as before.
        const xcb_atom_t type = atom("_NET_WM_WINDOW_TYPE_UTILITY");
        bool ok = replace(id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, &type, 1);
        ok = keepOffTaskBar(id) && ok;
        // Deleting a property the window does not have raises no X error, so struts that were
        // never set do not make this fail.
        ok = remove(id, atom("_NET_WM_STRUT_PARTIAL")) && ok;
        ok = remove(id, atom("_NET_WM_STRUT")) && ok;
        return ok;
    }

    std::vector<StrutPartial> othersStruts(std::uint64_t self) override
    {
        std::vector<StrutPartial> struts;
        if (!canDock())
            return struts;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // The window manager's clients, and the top-level windows with their
        // children, for window managers that leave docks out of their list
        // or reparent them into frames.
        std::vector<xcb_window_t> windows = cardinals(root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 4096);
        for (xcb_window_t top : children(root)) {
            windows.push_back(top);
            for (xcb_window_t inner : children(top))
                windows.push_back(inner);
        }
        // A window found in the client list and again in the tree is kept once, so its strut is
        // not counted twice.
        std::sort(windows.begin(), windows.end());
        windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
        const xcb_atom_t partial = atom("_NET_WM_STRUT_PARTIAL");
        const xcb_atom_t legacy = atom("_NET_WM_STRUT");
        for (xcb_window_t window : windows) {
            // Window managers ignore the struts of windows that are not shown.
            if (window == static_cast<xcb_window_t>(self) || !viewable(window))
                continue;
            // A partial strut is used only when all twelve items came back; a shorter or missing
            // one falls through to _NET_WM_STRUT.
            if (const auto p = cardinals(window, partial, XCB_ATOM_CARDINAL, 12); p.size() == 12) {
                struts.push_back({p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11]});
                continue;
            }
            if (const auto l = cardinals(window, legacy, XCB_ATOM_CARDINAL, 4); l.size() == 4) {
                // For example a legacy {0, 0, 32, 0} becomes a 32-pixel top strut with topStartX 0
                // and topEndX 0xFFFFFFFF, covering the whole edge whatever the root's width.
                constexpr std::uint32_t All = 0xFFFFFFFFu;
                struts.push_back({l[0], l[1], l[2], l[3], 0, All, 0, All, 0, All, 0, All});
            }
        }
        // Drops entries whose twelve items are all zero; a legacy strut of zero thicknesses keeps
        // its 0xFFFFFFFF ends and so is not dropped.
        struts.erase(std::remove(struts.begin(), struts.end(), StrutPartial{}), struts.end());
        return struts;
    }

    void awaitWithdrawn(std::uint64_t window) override
    {
        if (!canDock())
            return;
        // ICCCM: the window manager removes WM_STATE (or sets it to
        // Withdrawn, 0) once it has processed the unmap.
        const xcb_atom_t wmState = atom("WM_STATE");
        // Fifty polls 10 ms apart give the half-second limit, plus the time of the round trips;
        // when it runs out the call returns without a word.
        for (int attempt = 0; attempt < 50; ++attempt) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, static_cast<xcb_window_t>(window), wmState, wmState, 0, 2),
                nullptr);
            // The length is in bytes, so under 4 means no state item; a failed request, a missing
            // property or one of another type count as withdrawn, as does state 0.
            const bool withdrawn = !reply || xcb_get_property_value_length(reply) < 4 ||
                                   *static_cast<const std::uint32_t*>(xcb_get_property_value(reply)) == 0;
            std::free(reply);
            if (withdrawn)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    // The 32-bit items of a property of `type` (at most `limit`); empty when unset.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint32_t limit)
    {
        std::vector<std::uint32_t> items;
        if (property == XCB_ATOM_NONE)
            return items;
        // limit is GetProperty's long length, counted in 32-bit units, so 12 asks for at most
        // twelve items.
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, limit), nullptr);
        // Only format 32 is read; a reply of another format, or a property of another type, which
        // comes back without a value, gives an empty list.
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            items.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return items;
    }

    bool viewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        // Viewable means mapped with all ancestors mapped; a failed request, such as for a window
        // destroyed since it was listed, counts as not viewable.
        const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return result;
    }

    std::vector<xcb_window_t> children(xcb_window_t window)
    {
        std::vector<xcb_window_t> result;
        xcb_query_tree_reply_t* reply = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
        if (reply) {
            const xcb_window_t* list = xcb_query_tree_children(reply);
            result.assign(list, list + xcb_query_tree_children_length(reply));
        }
        std::free(reply);
        return result;
    }

    // Adds the skip-taskbar and skip-pager states to those the window has
    // (set on the unmapped window, where the toolkit keeps what it finds).
    bool keepOffTaskBar(xcb_window_t window)
    {
        const xcb_atom_t state = atom("_NET_WM_STATE");
        std::vector<xcb_atom_t> states;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, state, XCB_ATOM_ATOM, 0, 64), nullptr);
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            states.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        for (const char* wanted : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
            const xcb_atom_t a = atom(wanted);
            // An atom that could not be interned is skipped and one already present is not added
            // again, so repeated calls leave the list as it is.
            if (a != XCB_ATOM_NONE && std::find(states.begin(), states.end(), a) == states.end())
                states.push_back(a);
        }
        return replace(window, state, XCB_ATOM_ATOM, states.data(), states.size());
    }

    xcb_atom_t atom(std::string_view name)
    {
        // only_if_exists is 0, so the server creates the atom when it is new; XCB_ATOM_NONE comes
        // back only when the request fails.
        xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return result;
    }

    // Checked requests, so a refused change is reported instead of lost in
    // the event queue of the caller's toolkit.
    bool replace(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const void* data, std::size_t count)
    {
        if (property == XCB_ATOM_NONE)
            return false;
        const xcb_void_cookie_t cookie = xcb_change_property_checked(
            m_connection, XCB_PROP_MODE_REPLACE, window, property, type, 32, static_cast<std::uint32_t>(count), data);
        return finish(cookie);
    }

    bool remove(xcb_window_t window, xcb_atom_t property)
    {
        if (property == XCB_ATOM_NONE)
            return false;
        return finish(xcb_delete_property_checked(m_connection, window, property));
    }

    bool finish(xcb_void_cookie_t cookie)
    {
        xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
        const bool ok = error == nullptr;
        std::free(error);
        xcb_flush(m_connection);
        return ok;
    }

    xcb_connection_t* m_connection;
};

} // namespace

std::unique_ptr<DockHints> makeXcbDockHints(void* connection)
{
    // A null pointer is accepted; the object then reports a broken connection as its unavailable
    // reason.
    return std::make_unique<XcbDockHints>(static_cast<xcb_connection_t*>(connection));
}

} // namespace Cartivo::Platform
