#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Starts the program as an instance of applicationClass, like START_JUCE_APPLICATION, but
    hands the framework none of the command line's arguments.

    Outside Windows the framework decodes every argument as UTF-8 before the program could
    ignore it, and overruns a buffer on bytes that are not UTF-8. The program reads no
    arguments, so it passes on none. On Windows the framework reads the command line itself,
    as UTF-16, and starts the program its own way.
*/
#if JUCE_WINDOWS
 #define START_ORVEL_APPLICATION(applicationClass)  START_JUCE_APPLICATION (applicationClass)
#else
 #define START_ORVEL_APPLICATION(applicationClass)                                     \
     JUCE_CREATE_APPLICATION_DEFINE (applicationClass)                                 \
                                                                                       \
     extern "C" int main (int, char* argv[])                                           \
     {                                                                                 \
         juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;          \
         const char* programNameOnly[] { argv[0], nullptr };                           \
         return juce::JUCEApplicationBase::main (1, programNameOnly);                  \
     }
#endif
