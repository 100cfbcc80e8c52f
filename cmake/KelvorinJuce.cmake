# The plug-in (JUCE's VST3 client over the shared-code target) and the hosting side (JUCE's
# VST3 hosting, for the command-line host and the hosted tests). The two sides are separate
# JUCE builds: one is configured as a plug-in, the other as a host application.

juce_add_plugin(KelvorinQRV
    PRODUCT_NAME "KelvorinQRV"
    COMPANY_NAME "Zorvane"
    COMPANY_WEBSITE "https://www.zorvane.audio"
    COMPANY_EMAIL ""
    PLUGIN_MANUFACTURER_CODE zoRv
    PLUGIN_CODE Viza
    VERSION 1.0.0
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Distortion
    COPY_PLUGIN_AFTER_BUILD TRUE)

file(GLOB KELVORIN_PLUGIN_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/source/Plugin*.cpp"
    "${CMAKE_SOURCE_DIR}/source/Kelvorin*.cpp"
    "${CMAKE_SOURCE_DIR}/source/Zorvane*.cpp")
target_sources(KelvorinQRV PRIVATE ${KELVORIN_PLUGIN_SOURCES})
target_include_directories(KelvorinQRV PUBLIC "${CMAKE_SOURCE_DIR}/source")

target_compile_definitions(KelvorinQRV
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

target_link_libraries(KelvorinQRV
    PRIVATE
        kelvorin_engine
        juce::juce_audio_processors
        juce::juce_dsp
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Tests and benchmarks link the plug-in's shared code as it is built into the bundle; they need
# the same JUCE include paths and configuration macros to read its headers.
function(kelvorin_use_plugin_code target)
    target_include_directories(${target} PRIVATE "${JUCE_MODULES_DIR}"
        $<TARGET_PROPERTY:KelvorinQRV,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        $<TARGET_PROPERTY:KelvorinQRV,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE KelvorinQRV kelvorin_engine)
endfunction()

# ---------------------------------------------------------------------------------------------
# Hosting side: a static library with JUCE's VST3 hosting and our small host helpers.
# ---------------------------------------------------------------------------------------------
file(GLOB KELVORIN_HOST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/host/lib/*.cpp")
add_library(kelvorin_host STATIC ${KELVORIN_HOST_SOURCES})
target_include_directories(kelvorin_host PUBLIC "${CMAKE_SOURCE_DIR}/tools/host/lib")
target_compile_definitions(kelvorin_host
    PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0)
target_link_libraries(kelvorin_host
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_basics
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
target_include_directories(kelvorin_host PUBLIC "${JUCE_MODULES_DIR}")
foreach(module juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
               juce_audio_basics juce_audio_processors juce_audio_formats)
    target_compile_definitions(kelvorin_host PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

# Debian's JUCE decodes images with the system's libpng and libjpeg.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
target_link_libraries(kelvorin_host PUBLIC PNG::PNG JPEG::JPEG)

add_executable(kelvorin-host "${CMAKE_SOURCE_DIR}/tools/host/main.cpp")
target_link_libraries(kelvorin-host PRIVATE kelvorin_host)

# Where the built bundle is, for the hosted tests and for scripts.
set(KELVORIN_VST3_BINARY "$<TARGET_FILE:KelvorinQRV_VST3>")
