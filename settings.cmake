# The settings a maker changes: its identity, its links and where customers get the source.
# The build reads them from here, and `./dev release` builds every release from exactly this
# file as it is committed. Commit a change before releasing.
#
# One setting a line, always in the form   set (NAME "value")
# Values may not hold double quotes, backslashes, dollar signs or semicolons. Each value is
# checked when the build is configured; a wrong one stops the build, naming the setting.
# A hand-made build may override one with -DNAME=value; a release takes none.

#-------------------------------------------------------------------------------
# Identity: the program's name (letters, digits, - and _), its version (1.2.3) and the maker.
# Name and version name the program file and the release archives: raise the version for
# every release that changes anything.
set (ORVEL_PROJECT_NAME "OrvelDownloader")
set (ORVEL_VERSION "1.0.0")
set (ORVEL_COMPANY_NAME "OrvelAudio")
set (ORVEL_COPYRIGHT "Copyright (C) 2026 OrvelAudio")

#-------------------------------------------------------------------------------
# The maker link, in every build: https://<your host>/orvel-products
set (ORVEL_MAKER_PAGE_URL "https://www.orvelaudio.com/orvel-products")

# The three download links of the Windows program (the Linux program carries these too) and
# of the macOS program. Each has the form
#   https://<file host>/file/<15 lower-case letters or digits>/<archive>/file
# with that product's archive name, as it is written here.
set (ORVEL_WINDOWS_VOSSEL_URL "https://www.mediafire.com/file/wh5r67v8ioe9qf8/OrvelAudio_VOSSEL_1.0.2_Winx64_VST3.rar/file")
set (ORVEL_WINDOWS_TRINDLE_URL "https://www.mediafire.com/file/scp9g704j2vse7d/OrvelAudio_Trindle_with_Library_and_Factory_Presets.rar/file")
set (ORVEL_WINDOWS_KELMORE_URL "https://www.mediafire.com/file/mq3yj2xf09p8opl/OrvelAudio_Kelmore_2_Win_VST3_x64_Setup.rar/file")
set (ORVEL_MACOS_VOSSEL_URL "https://www.mediafire.com/file/uf155h4ejwrdqf5/OrvelAudio_VOSSEL_1.0.2_AU.zip/file")
set (ORVEL_MACOS_TRINDLE_URL "https://www.mediafire.com/file/t3c0id07url2swn/OrvelAudio_Trindle_Mac_VST3_with_Samples.zip/file")
set (ORVEL_MACOS_KELMORE_URL "https://www.mediafire.com/file/tf3csi721x8glza/OrvelAudio_Kelmore_2.0_Mac.rar/file")

#-------------------------------------------------------------------------------
# The GPL: every customer can get the complete source of the program it received. The README
# in each archive names this page, where you offer the release's source archive for as long as
# you offer the program, and this contact (an e-mail or postal address) for requests.
set (ORVEL_SOURCE_URL "https://www.orvelaudio.com/orvel-products")
set (ORVEL_SOURCE_CONTACT "source@orvelaudio.com")
