# The views and the design system: one QML module "TARNO", compiled into the
# program (no import path from the environment), over the app core.
find_package(Qt6 6.4 REQUIRED COMPONENTS Quick)

qt_add_library(tarno_ui STATIC)
set_source_files_properties(Design/DesignSystem.qml PROPERTIES
  QT_QML_SINGLETON_TYPE TRUE QT_QML_SOURCE_TYPENAME DS)
file(GLOB ui_qml RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
  Design/*.qml Design/Components/*.qml Views/*.qml)
file(GLOB ui_sources RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
  Design/*.cpp Design/*.hpp Controllers/*.cpp Controllers/*.hpp Texts/*.cpp Texts/*.hpp
  Painters/*.cpp Painters/*.hpp Shell/*.cpp Shell/*.hpp)
qt_add_qml_module(tarno_ui
  URI TARNO
  VERSION 1.0
  NO_PLUGIN
  RESOURCE_PREFIX /qt/qml
  QML_FILES ${ui_qml}
  SOURCES ${ui_sources})
# moc must rerun when a source appears (a new QObject header), not only when
# a file it saw before changes: this list is rewritten when the glob changes.
string(REPLACE ";" "\n// " ui_source_list "${ui_sources}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ui_source_list.hpp CONTENT "// ${ui_source_list}\n")
target_sources(tarno_ui PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/ui_source_list.hpp)
target_include_directories(tarno_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/Design
          # qmltyperegistrations includes each QML type's header by its bare name
          ${CMAKE_CURRENT_SOURCE_DIR}/Controllers ${CMAKE_CURRENT_SOURCE_DIR}/Texts
          ${CMAKE_CURRENT_SOURCE_DIR}/Painters ${CMAKE_CURRENT_SOURCE_DIR}/Shell)
# The code qmlcachegen writes into this target trips -Wshadow; not ours to fix.
target_compile_options(tarno_ui PRIVATE -Wno-shadow)
target_link_libraries(tarno_ui PUBLIC tarno_app_core Qt6::Gui Qt6::Network Qt6::Qml Qt6::Quick)

# The fonts go beside the program, where it registers them from.
file(GLOB shipped_fonts CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/Resources/Fonts/*.otf ${CMAKE_CURRENT_SOURCE_DIR}/Resources/Fonts/*.txt)
set(fonts_dir ${CMAKE_CURRENT_BINARY_DIR}/Fonts)
set(copied_fonts)
foreach(font ${shipped_fonts})
  get_filename_component(font_name ${font} NAME)
  add_custom_command(OUTPUT ${fonts_dir}/${font_name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${font} ${fonts_dir}/${font_name}
    DEPENDS ${font})
  list(APPEND copied_fonts ${fonts_dir}/${font_name})
endforeach()
add_custom_target(tarno_fonts ALL DEPENDS ${copied_fonts})
add_dependencies(tarno_ui tarno_fonts)

# What the shell tests and the view benchmarks share, compiled once: the window
# helper and the scripted daemon.
find_package(Qt6 6.4 REQUIRED COMPONENTS QuickTest)
add_library(shell_test_support STATIC tests/shell/shell_test_support.cpp tests/shell/fake_daemon.cpp)
target_link_libraries(shell_test_support PUBLIC tarno_ui Qt6::Test Qt6::QuickTest)
target_include_directories(shell_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell)
target_compile_definitions(shell_test_support PRIVATE
  TARNO_FONTS_DIR="${fonts_dir}"
  TARNO_REFERENCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/reference"
  TARNO_SHOTS_DIR="${CMAKE_BINARY_DIR}/shots"
  TARNO_VERSION="${PROJECT_VERSION}")

# Shell tests: Qt Test, headless, software rendering, fixed locale and zone.
file(GLOB shell_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/*_test.cpp)
foreach(test_source ${shell_test_sources})
  get_filename_component(test_name ${test_source} NAME_WE)
  set(target shell_${test_name})
  add_executable(${target} ${test_source})
  target_link_libraries(${target} PRIVATE shell_test_support)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 300 ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;QT_SCALE_FACTOR=1;QT_ENABLE_HIGHDPI_SCALING=0;TZ=UTC;LANG=en_US.UTF-8;LC_ALL=C.UTF-8;QML_IMPORT_PATH=;QML2_IMPORT_PATH=")
endforeach()

# The panel's frames are read from an X server of the test's own.
target_include_directories(shell_window_frames_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# Benchmarks of the views: they print their figures and assert nothing.
function(tarno_shell_bench name)
  add_executable(${name} bench/shell/${name}.cpp)
  target_link_libraries(${name} PRIVATE shell_test_support)
endfunction()
# The panel with many projects.
tarno_shell_bench(panel_bench)
# The song page's diff and graph panels.
tarno_shell_bench(song_panels_bench)
# The song page with a long diff and a large graph, opened and closed.
tarno_shell_bench(song_page_bench)
# The merge review of a large plan.
tarno_shell_bench(merge_review_bench)

# The merge panel's flows, the project card's songs and album versions and the
# graph of a real history also run against the real daemon, on sets written by
# its fixture builder.
foreach(target shell_merge_flow_test shell_song_list_test shell_graph_history_test)
  if(TARGET ${target})
    target_link_libraries(${target} PRIVATE tarno_test_support)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_compile_definitions(${target} PRIVATE
      TARNO_TEST_DAEMON_PROGRAM="$<TARGET_FILE:tarno-daemon>"
      TARNO_TEST_DEMO_SETUP="$<TARGET_FILE:tarno-demo-setup>")
    add_dependencies(${target} tarno-daemon tarno-demo-setup)
  endif()
endforeach()
