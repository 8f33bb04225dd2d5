# Every system library the build uses, found once here, each with the Debian package that
# provides it (scripts/install-deps installs them) and the folders that use it, so that a library
# reaches the system only where its folder's CMakeLists.txt links it. Imported targets from
# find_package and pkg_check_modules(IMPORTED_TARGET) carry their include folders and flags.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# Unicode: grapheme clusters, general categories, case mapping (libicu-dev).
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)

# Crypto: SHA-256, HMAC, HKDF, P-256, AES-GCM, random bytes (libssl-dev).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

# QUIC for the Wi-Fi link: ngtcp2 with its GnuTLS crypto helper, GnuTLS for the TLS 1.3
# handshake (libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev). Only PlatformLinux/ uses
# them.
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls gnutls)

# Standalone Asio, header only (libasio-dev). Only PlatformLinux/ includes it.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(vellox_asio INTERFACE)
target_include_directories(vellox_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(vellox_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(vellox_asio INTERFACE Threads::Threads)

# Service advertisement through the Avahi daemon (libavahi-client-dev). Only the Linux
# implementations use it.
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)

# JSON (nlohmann-json3-dev).
find_package(nlohmann_json 3 REQUIRED)

# usbmuxd property lists (libplist-dev).
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)

# Posting input: uinput through libevdev, XTest and XRandR on X11.
pkg_check_modules(EVDEV REQUIRED IMPORTED_TARGET libevdev)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst xrandr)
# The event layer's own X connection: xcb with XTest and RandR, and the user's X authority file
# (libxcb-xtest0-dev libxau-dev), so that it connects the server's socket itself.
pkg_check_modules(XCB_INPUT REQUIRED IMPORTED_TARGET xcb xcb-xtest xcb-randr xau)
# Typing text through the uinput keyboard: the session's keyboard layout compiled into a keymap
# with xkbcommon (libxkbcommon-dev), which finds each character's key (the xkb data is xkb-data).
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
# ... and the keymap in use read from the X server's (or Xwayland's) core keyboard itself, with its
# current group, through xkbcommon-x11 (libxkbcommon-x11-dev). Its tests set Xvfb's layout with
# setxkbmap (x11-xkb-utils).
pkg_check_modules(XKBCOMMON_X11 REQUIRED IMPORTED_TARGET xkbcommon-x11 xcb)

# Display mode: encoding, decoding and pixel conversion with FFmpeg (libavcodec-dev libavutil-dev
# libswscale-dev; VAAPI through libva-dev). DisplayCodec/ uses them, and a benchmark that decodes.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)

# X11 through xcb with MIT-SHM, RandR, Damage, XFixes and Composite (libxcb1-dev libxcb-shm0-dev
# libxcb-randr0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-composite0-dev): DisplayCapture/
# captures the screen with them, CompanionLinux/ reads the active window and sets KDE's blur, and
# app/ asks whether an X server answers.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr xcb-damage xcb-xfixes xcb-composite)

# Launching desktop entries the way the desktop does, through GIO's GDesktopAppInfo
# (libglib2.0-dev): CompanionLinux/ launches with it, and PenInputLinux/ reads GNOME's input
# sources through its settings.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)

# The Wi-Fi radio reading (band, signal) through nl80211 on generic netlink (libnl-genl-3-dev).
# Only PlatformLinux/ uses it.
pkg_check_modules(NLGENL REQUIRED IMPORTED_TARGET libnl-genl-3.0)

# App icons decoded, rescaled and encoded as PNG (libpng-dev) in CompanionLinux/; ipad-sim writes
# its snapshots with it.
find_package(PNG REQUIRED)

# logind over sd-bus (libsystemd-dev).
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

# Screen capture on Wayland: the desktop portal hands over a PipeWire stream (libpipewire-0.3-dev).
# Only DisplayCapture/ uses it (and the Display tests, which run a private PipeWire).
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)

# The application and its windows: Qt 6 Widgets (qt6-base-dev); widget tests and the screenshots
# run on the offscreen platform, the tray needs the platform plugins (qt6-qpa-plugins). Only app/,
# CompanionUI/, tools/screenshots and tools/app-icon include Qt. QtDBus (in qt6-base-dev too) is
# the connection Qt's accessibility bridge serves its objects on; CompanionUI guards it.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus Test)

# QR codes of the pairing invitation (libqrencode-dev). Only CompanionUI/ uses it.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

if(VELLOX_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELLOX_BENCH)
  find_package(benchmark REQUIRED)
endif()
