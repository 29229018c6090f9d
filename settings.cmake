# The settings a maker changes: its identity, its products and their links, the platform lines,
# and where customers get the source. The build reads them from here, and `./dev release` builds
# every release from exactly this file as it is committed. Commit a change before releasing.
# `./dev settings` checks them alone, without a build, and shows what each platform's program
# will carry.
#
# Save it as UTF-8. One setting a line, in the form   set (NAME "value")   (indented or not,
# set( with or without a space, a # comment after it if you like; a #[[ bracket comment ]] on
# lines of its own or after a setting, not before one). The file is read, never run:
# a value is exactly the text between its quotes, ; [ ] $ and any letters included. It may not
# hold a double quote, tab, backslash, control or bidirectional character, nor only spaces or
# invisible characters; in the tiles' texts \n stands for a line break.
# Every value is checked when the build is configured; a wrong one stops it at once, naming the
# line, the setting and what is wrong. A hand-made build may override one with -DNAME=value,
# checked alike; a release takes none.
#
# Room: the panel has a fixed place for each text it shows, stated beside it, measured in the
# Linux program's typeface (DejaVu Sans). A longer text is squeezed or cut short with "..."; the
# Linux build warns of each one, naming the setting and how much is cut (build/settings-room.txt).
# Windows and macOS paint with their own system fonts, about as wide.

#-------------------------------------------------------------------------------
# Identity: the program's name (up to 64 letters, digits, - and _, starting with a letter; not a
# Windows device name such as CON or AUX, nor CMake's or the framework's own: CMAKE, PROJECT,
# JUCE), its version (1.2.3), the maker and its copyright notice. Name and version name the
# program file and the release archives: raise the version for every release that changes
# anything. The macOS program runs on this macOS or later (12.0 or later for Xcode 27).
# The company name is the caption of the maker link at the bottom right, whose place grows to
# the left as far as the artwork's version mark: room 194 px (about 30 letters).
set (ORVEL_PROJECT_NAME "OrvelDownloader")
set (ORVEL_VERSION "1.0.0")
set (ORVEL_COMPANY_NAME "OrvelAudio")
set (ORVEL_COPYRIGHT "Copyright (C) 2026 OrvelAudio")
set (ORVEL_MACOS_MINIMUM_VERSION "12.0")
# The macOS bundle identifier, optional: reverse-DNS of a domain you own (letters A-Z and a-z,
# digits, hyphens and dots, as Apple requires). Left out, it is com.<company>.<name> from the
# company's letters and digits in ASCII (İ as i, é as e, ß as ss; com.<name> if none is left).
# set (ORVEL_MACOS_BUNDLE_ID "com.example.launcher")

#-------------------------------------------------------------------------------
# Links. Every link is an https address: host, optional port (1 to 65535), path, query
# (?a=b&c=d) and fragment (#part) as the browser shows it, spaces written as %20, a host beyond
# ASCII in its xn-- form. Not allowed: spaces, ", $, backticks and backslashes (the Linux
# program hands a link to the browser through /bin/sh, inside double quotes, where those act),
# and anything else a URL must percent-encode. HTTPS:// is taken as https://, and the host in
# small letters, as the browser shows them.
#
# The maker link, the same in every program; its caption is the company name.
set (ORVEL_MAKER_PAGE_URL "https://www.orvelaudio.com/orvel-products")

# The three products, top to bottom. For each: its link's caption (room 134 px, about 18
# capitals or 24 small letters); per platform the download link and the tile's text, which says
# what the link downloads (the tile's tooltip, and what a screen reader says of the link).
# A product whose settings are all empty (or left out) has no tile: the others keep their
# places. At least one product is needed.
# The Linux program carries the Windows links and texts unless the LINUX settings are given (the
# platform line's, and each product's that has a tile): then it carries those.
set (ORVEL_PRODUCT_1_CAPTION "VOSSEL VST3")
set (ORVEL_PRODUCT_1_WINDOWS_URL "https://www.mediafire.com/file/wh5r67v8ioe9qf8/OrvelAudio_VOSSEL_1.0.2_Winx64_VST3.rar/file")
set (ORVEL_PRODUCT_1_WINDOWS_TEXT "Download VOSSEL\n VST for Windows x64\n")
set (ORVEL_PRODUCT_1_MACOS_URL "https://www.mediafire.com/file/uf155h4ejwrdqf5/OrvelAudio_VOSSEL_1.0.2_AU.zip/file")
set (ORVEL_PRODUCT_1_MACOS_TEXT "Download VOSSEL\n AU for macOS\n")
set (ORVEL_PRODUCT_1_LINUX_URL "")
set (ORVEL_PRODUCT_1_LINUX_TEXT "")

set (ORVEL_PRODUCT_2_CAPTION "TRINDLE VST3")
set (ORVEL_PRODUCT_2_WINDOWS_URL "https://www.mediafire.com/file/scp9g704j2vse7d/OrvelAudio_Trindle_with_Library_and_Factory_Presets.rar/file")
set (ORVEL_PRODUCT_2_WINDOWS_TEXT "Download TRINDLE VST3\n for Windows x64\n")
set (ORVEL_PRODUCT_2_MACOS_URL "https://www.mediafire.com/file/t3c0id07url2swn/OrvelAudio_Trindle_Mac_VST3_with_Samples.zip/file")
set (ORVEL_PRODUCT_2_MACOS_TEXT "Download TRINDLE VST3\n for macOS\n")
set (ORVEL_PRODUCT_2_LINUX_URL "")
set (ORVEL_PRODUCT_2_LINUX_TEXT "")

set (ORVEL_PRODUCT_3_CAPTION "KELMORE VST3")
set (ORVEL_PRODUCT_3_WINDOWS_URL "https://www.mediafire.com/file/mq3yj2xf09p8opl/OrvelAudio_Kelmore_2_Win_VST3_x64_Setup.rar/file")
set (ORVEL_PRODUCT_3_WINDOWS_TEXT "Download Kelmore\nVST3\n for Windows x64\n")
set (ORVEL_PRODUCT_3_MACOS_URL "https://www.mediafire.com/file/tf3csi721x8glza/OrvelAudio_Kelmore_2.0_Mac.rar/file")
set (ORVEL_PRODUCT_3_MACOS_TEXT "Download Kelmore\nVST3\n for macOS\n")
set (ORVEL_PRODUCT_3_LINUX_URL "")
set (ORVEL_PRODUCT_3_LINUX_TEXT "")

# The line at the top of the window, naming the platform whose downloads the links open: room
# 126 px on one line (about 12 capitals, its letters spaced); a little more is squeezed, more is
# broken onto a second line, and past about 320 px it is cut.
set (ORVEL_WINDOWS_PLATFORM_LINE "OS : WINDOWS ")
set (ORVEL_MACOS_PLATFORM_LINE "OS : MACOS ")
set (ORVEL_LINUX_PLATFORM_LINE "")

#-------------------------------------------------------------------------------
# The GPL: every customer can get the complete source of the program it received. The README
# in each archive names this page, where you offer the release's source archive for as long as
# you offer the program, and this contact (an e-mail or postal address) for requests.
set (ORVEL_SOURCE_URL "https://www.orvelaudio.com/orvel-products")
set (ORVEL_SOURCE_CONTACT "source@orvelaudio.com")
