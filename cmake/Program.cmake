# The standalone program: the framework's JACK host (with its native RtAudio
# fallback), the window and the engine library.
add_subdirectory(${DPF_DIR} ${CMAKE_BINARY_DIR}/dpf EXCLUDE_FROM_ALL)

pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET dbus-1)
pkg_check_modules(AUDIO REQUIRED IMPORTED_TARGET alsa libpulse-simple libpulse)
find_package(OpenGL REQUIRED)

file(GLOB ORVA_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*.cpp)
dpf_add_plugin(orva-daza TARGETS jack UI_TYPE opengl FILES_UI ${ORVA_UI_SOURCES})

# Framework configuration and our custom widget header are found from the root.
target_include_directories(orva-daza PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/engine)
target_link_libraries(orva-daza-dsp PUBLIC orva_engine)
target_link_libraries(orva-daza-ui PUBLIC orva_engine orva_resources PkgConfig::IMGUI OpenGL::GL)
orva_warnings(orva-daza-ui)

target_compile_definitions(orva-daza-jack PRIVATE HAVE_JACK HAVE_RTAUDIO HAVE_ALSA HAVE_PULSEAUDIO HAVE_DBUS)
target_link_libraries(orva-daza-jack PRIVATE PkgConfig::AUDIO PkgConfig::DBUS rtmidi)
target_compile_definitions(dgl-opengl PUBLIC HAVE_DBUS)
target_link_libraries(dgl-opengl PUBLIC PkgConfig::DBUS)
set_target_properties(orva-daza-jack PROPERTIES OUTPUT_NAME orva-daza)
