# The settings a maker changes: its identity, its products and their links, the platform lines,
# and where customers get the source. The build reads them from here, and `./dev release` builds
# every release from exactly this file as it is committed. Commit a change before releasing.
#
# One setting a line, always in the form   set (NAME "value")
# A value may hold any printable text, non-ASCII letters, & < > and apostrophes included, but no
# double quote, semicolon, tab or backslash; in the tiles' texts \n stands for a line break.
# Every value is checked when the build is configured; a wrong one stops the build, naming the
# setting and the characters it cannot carry. A hand-made build may override one with
# -DNAME=value; a release takes none.

#-------------------------------------------------------------------------------
# Identity: the program's name (letters, digits, - and _), its version (1.2.3), the maker and
# its copyright notice. Name and version name the program file and the release archives: raise
# the version for every release that changes anything. The macOS program runs on this macOS or
# later (12.0 or later for Xcode 27).
set (ORVEL_PROJECT_NAME "OrvelDownloader")
set (ORVEL_VERSION "1.0.0")
set (ORVEL_COMPANY_NAME "OrvelAudio")
set (ORVEL_COPYRIGHT "Copyright (C) 2026 OrvelAudio")
set (ORVEL_MACOS_MINIMUM_VERSION "12.0")

#-------------------------------------------------------------------------------
# Links. Every link is an https address: host, optional port, path, query (?a=b&c=d) and
# fragment (#part) as the browser shows it, spaces written as %20. Not allowed: spaces, ", $,
# backticks and backslashes (the Linux program hands a link to the browser through /bin/sh,
# inside double quotes, where those act), and anything else a URL must percent-encode.
#
# The maker link, the same in every program; its caption is the company name.
set (ORVEL_MAKER_PAGE_URL "https://www.orvelaudio.com/orvel-products")

# The three products, top to bottom. For each: its link's caption; per platform the download
# link and the tile's text, which says what the link downloads (the tile's tooltip, and what
# a screen reader says of the link).
# The Linux program carries the Windows links and texts unless every LINUX setting is given
# (the three products' and the platform line): then it carries those.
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

# The line at the top of the window, naming the platform whose downloads the links open.
set (ORVEL_WINDOWS_PLATFORM_LINE "OS : WINDOWS ")
set (ORVEL_MACOS_PLATFORM_LINE "OS : MACOS ")
set (ORVEL_LINUX_PLATFORM_LINE "")

#-------------------------------------------------------------------------------
# The GPL: every customer can get the complete source of the program it received. The README
# in each archive names this page, where you offer the release's source archive for as long as
# you offer the program, and this contact (an e-mail or postal address) for requests.
set (ORVEL_SOURCE_URL "https://www.orvelaudio.com/orvel-products")
set (ORVEL_SOURCE_CONTACT "source@orvelaudio.com")
