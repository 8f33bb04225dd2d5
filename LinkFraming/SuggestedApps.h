#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vellox::framing {

// Well-known creative apps (drawing, design, photo, video, 3D) that the app pickers offer first.
// An app's place in the table is its priority: earlier is offered first.
namespace SuggestedApps {

inline constexpr std::array<std::string_view, 31> bundleIDs = {
    "com.adobe.Photoshop",
    "com.adobe.illustrator",
    "com.adobe.InDesign",
    "com.adobe.AfterEffects",
    "com.adobe.PremierePro",
    "com.adobe.lightroomCC",
    "com.adobe.mas.lightroomCC",
    "com.adobe.LightroomClassicCC7",
    "com.figma.Desktop",
    "com.bohemiancoding.sketch3",
    "org.blenderfoundation.blender",
    "net.maxon.cinema4d",
    "com.maxon.cinema4d",
    "com.seriflabs.affinitydesigner2",
    "com.seriflabs.affinitydesigner",
    "com.seriflabs.affinityphoto2",
    "com.seriflabs.affinityphoto",
    "com.seriflabs.affinitypublisher2",
    "com.seriflabs.affinitypublisher",
    "com.pixelmatorteam.pixelmator.x",
    "com.savage.procreatedreams",
    "org.kde.krita",
    "jp.co.celsys.CLIPSTUDIOPAINT",
    "com.apple.FinalCut",
    "com.apple.logic10",
    "com.blackmagic-design.DaVinciResolve",
    "com.blackmagic-design.DaVinciResolveLite",
    "com.mcneel.rhinoceros",
    "com.pixologic.ZBrush",
    "com.maxon.zbrush",
    "com.stephaneginier.nomad",  // Nomad Sculpt
};

// The priority of a bundle id, or nothing when it is not a suggested app. Only ASCII letters are
// folded, and an entry also names its variants after a "." (com.adobe.Photoshop.beta), never an
// id that merely starts with it (com.adobe.PhotoshopBeta).
std::optional<std::size_t> position(std::string_view bundleID);

}  // namespace SuggestedApps

}  // namespace vellox::framing
