# Another maker's settings, unlike the sample's in every value: the tests build a second program
# from them, to prove that nothing of the sample is written into the code or the tests. This
# maker has two products.
set (ORVEL_PROJECT_NAME "Smith-Launcher_2")
set (ORVEL_VERSION "2.10.3")
set (ORVEL_COMPANY_NAME "Smith & Sons Audio")
set (ORVEL_COPYRIGHT "© 2027 Smith & Sons Audio <legal@smith-sons.example>, Zoë's studio")
set (ORVEL_MACOS_MINIMUM_VERSION "13.0")

set (ORVEL_MAKER_PAGE_URL "https://smith-sons.example:8443/products?lang=en&ref=launcher#top")

set (ORVEL_PRODUCT_1_CAPTION "Arbor Synth 2")
set (ORVEL_PRODUCT_1_WINDOWS_URL "https://downloads.smith-sons.example/arbor/Arbor%20Synth%202.1%20Win.zip?dl=1&src=x")
set (ORVEL_PRODUCT_1_WINDOWS_TEXT "Get Arbor Synth\n for Windows 10 & 11\n")
set (ORVEL_PRODUCT_1_MACOS_URL "https://downloads.smith-sons.example/arbor/Arbor%20Synth%202.1%20Mac.dmg?dl=1")
set (ORVEL_PRODUCT_1_MACOS_TEXT "Get Arbor Synth\n for macOS (AU & VST3)\n")
set (ORVEL_PRODUCT_1_LINUX_URL "https://downloads.smith-sons.example/arbor/arbor-synth-2.1.tar.xz?dl=1&src=x")
set (ORVEL_PRODUCT_1_LINUX_TEXT "Get Arbor Synth\n for Linux x86-64\n")

set (ORVEL_PRODUCT_2_CAPTION "Brume Verb")
set (ORVEL_PRODUCT_2_WINDOWS_URL "https://cdn.smith-sons.example/get?id=42&token=a%2Bb~c#windows")
set (ORVEL_PRODUCT_2_WINDOWS_TEXT "Brume Verb – réverbération\n(Windows)\n")
set (ORVEL_PRODUCT_2_MACOS_URL "https://cdn.smith-sons.example/get?id=43&token=d%2Be~f#macos")
set (ORVEL_PRODUCT_2_MACOS_TEXT "Brume Verb – réverbération\n(macOS)\n")
set (ORVEL_PRODUCT_2_LINUX_URL "https://cdn.smith-sons.example/get?id=44&token=g%2Bh~i#linux")
set (ORVEL_PRODUCT_2_LINUX_TEXT "Brume Verb – réverbération\n(Linux)\n")

# Two products only: the third's settings all empty, so it has no tile.
set (ORVEL_PRODUCT_3_CAPTION "")
set (ORVEL_PRODUCT_3_WINDOWS_URL "")
set (ORVEL_PRODUCT_3_WINDOWS_TEXT "")
set (ORVEL_PRODUCT_3_MACOS_URL "")
set (ORVEL_PRODUCT_3_MACOS_TEXT "")
set (ORVEL_PRODUCT_3_LINUX_URL "")
set (ORVEL_PRODUCT_3_LINUX_TEXT "")

set (ORVEL_WINDOWS_PLATFORM_LINE "FOR WINDOWS 10/11")
set (ORVEL_MACOS_PLATFORM_LINE "FOR MACOS 13+")
set (ORVEL_LINUX_PLATFORM_LINE "FOR LINUX (X11)")

set (ORVEL_SOURCE_URL "https://smith-sons.example/source?release=2.10.3")
set (ORVEL_SOURCE_CONTACT "Source desk <source@smith-sons.example>")
