/*
 * Offers virtual displays by opening screen-cast streams of the portal's virtual kind. Making one
 * lists a screen object at once and hands the slow opening to a thread; callers then follow its
 * progress by id. The screen list is shared between the calling thread and those threads, and a
 * screen missing from it counts as gone, whether its opening failed or it was removed. Threads are
 * kept with an ended flag, joined when a later make finds them finished, or at the latest on
 * destruction.
 */
#include "DisplayCapture/PortalVirtualDisplayShim.h"

#include "DisplayCapture/FrameSource.h"

namespace vellox::display {

namespace {

// Points times the scale: at a scale of 2, 1280 x 800 points become 2560 x 1600 pixels.
PixelSize pixelsOf(const VirtualDisplaySpec& spec) {
    const int64_t scale = ExtendLifecycle::scale(spec.hiDPI);
    return {spec.points.width * scale, spec.points.height * scale};
}

}  // namespace

PortalVirtualDisplayShim::PortalVirtualDisplayShim(std::shared_ptr<PortalConsent> consent_,
                                                   std::shared_ptr<PortalVirtualScreens> screens_,
                                                   uint64_t dialogWait, ThreadStarter startThread_)
    : consent(std::move(consent_)), screens(std::move(screens_)), dialogWait(dialogWait),
      startThread(std::move(startThread_)) {
    if (!startThread) startThread = [](std::function<void()> run) { return std::thread(run); };
}

// Closing comes before joining, otherwise a join could last as long as an unanswered dialog. The
// removal may find nothing when an opening thread has just taken its own screen off the list.
// Joining is required, since destroying a joinable std::thread ends the program.
PortalVirtualDisplayShim::~PortalVirtualDisplayShim() {
    for (const auto& screen : screens->all()) {
        if (auto removed = screens->remove(screen->id())) removed->close();
    }
    // Closed, an opening ends within a slice of its wait for the portal.
    for (auto& opening : openings)
        opening.thread.join();
}

// The flag is the last thing an opening sets, so joining here waits only for the thread to exit.
void PortalVirtualDisplayShim::joinEnded() {
    std::erase_if(openings, [](Opening& opening) {
        if (!*opening.ended) return false;
        opening.thread.join();
        return true;
    });
}

std::optional<std::string> PortalVirtualDisplayShim::unavailableReason() {
    const auto types = consent->availableSourceTypes();
    if (!types) return "not available on this desktop: it has no screen-cast portal";
    if (!types->contains(PortalSourceTypes::virtual_))
        return "not available on this desktop: its screen-cast portal offers no virtual screens";
    return std::nullopt;
}

bool PortalVirtualDisplayShim::isSupported() {
    const auto types = consent->availableSourceTypes();
    return types && types->contains(PortalSourceTypes::virtual_);
}

std::optional<VirtualDisplayShim::Made>
PortalVirtualDisplayShim::make(const VirtualDisplaySpec& spec, const VirtualDisplayIdentity&) {
    // Cleared on each attempt, so a reason refers to the latest make alone. A bad size or a
    // missing portal gives nothing without setting it.
    whyNotMade_.reset();
    if (spec.points.width < 1 || spec.points.height < 1 || !isSupported()) return std::nullopt;
    joinEnded();
    auto screen = std::make_shared<PortalVirtualScreen>(screens->nextID(), spec.points);
    // Listed before the thread starts, so making finds the screen at once and a quick failure has
    // an entry to remove.
    screens->add(screen);
    const PipeWireVideoOffer offer{pixelsOf(spec), ExtendLifecycle::refreshRate};
    auto ended = std::make_shared<std::atomic<bool>>(false);
    try {
        // With the room reserved, the push_back below need not allocate. Had it thrown there, the
        // joinable thread would have been destroyed, which ends the program.
        openings.reserve(openings.size() + 1);  // a started thread is always kept
        std::thread thread = startThread(
            [screen, offer, ended, consent = consent, screens = screens, wait = dialogWait] {
                // No exception may leave a thread's function, as that would end the program. The
                // lambda holds its own shared copies and does not touch this object.
                try {
                    screen->open(offer, *consent, wait);
                } catch (const std::exception&) {
                    // Refused, not answered in time, failed or closed: the screen is gone.
                    if (screens->find(screen->id()) == screen) screens->remove(screen->id());
                }
                *ended = true;
            });
        openings.push_back({std::move(thread), std::move(ended)});
    } catch (const std::exception& error) {
        // Never under way: nothing would end its making.
        if (screens->find(screen->id()) == screen) screens->remove(screen->id());
        whyNotMade_ = std::string("the screen's thread could not be started: ") + error.what();
        return std::nullopt;
    }
    return Made{screen->id(), {}};
}

VirtualDisplayShim::Making PortalVirtualDisplayShim::making(uint32_t displayID) {
    const auto screen = screens->find(displayID);
    return screen ? screen->making() : Making::gone;
}

bool PortalVirtualDisplayShim::setHiDPI(uint32_t displayID, const VirtualDisplaySpec& spec) {
    const auto screen = screens->find(displayID);
    return screen && screen->resize(spec.points, pixelsOf(spec));
}

// Taken off the list first, then closed, so an opening that fails because of the close finds no
// entry of its own left to remove.
bool PortalVirtualDisplayShim::remove(uint32_t displayID, std::optional<PixelSize>) {
    const auto screen = screens->remove(displayID);
    if (!screen) return false;
    screen->close();
    return true;
}

std::vector<uint32_t> PortalVirtualDisplayShim::ourDisplays(const VirtualDisplayIdentity&) {
    std::vector<uint32_t> ids;
    for (const auto& screen : screens->all())
        ids.push_back(screen->id());
    return ids;
}

// Gives nothing while the screen has no pixel size yet, even though it is listed.
std::optional<DisplayModeInfo> PortalVirtualDisplayShim::current(uint32_t displayID) {
    const auto screen = screens->find(displayID);
    if (!screen) return std::nullopt;
    const auto pixels = screen->pixels();
    if (!pixels) return std::nullopt;
    const PixelSize points = screen->points();
    return DisplayModeInfo{points.width, points.height, pixels->width, pixels->height};
}

bool PortalVirtualDisplayShim::select(uint32_t displayID, const VirtualDisplaySpec& spec) {
    return setHiDPI(displayID, spec);
}

}  // namespace vellox::display
