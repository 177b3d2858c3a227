# SPDX-License-Identifier: Apache-2.0
# The window's figures: start-up to the window shown, and Connect to the grid
# filled for the sample referral (bench/window-figures runs both).
if(REFERRAL_GUI)
  find_package(benchmark REQUIRED)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

  # The tooltip over the grid's 1 MiB cell.
  add_executable(tooltip_bench ${CMAKE_CURRENT_LIST_DIR}/tooltip_bench.cpp)
  target_link_libraries(tooltip_bench PRIVATE shell)

  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  target_link_libraries(startup_bench PRIVATE shell Qt6::Test)

  # The tests' line server, built in so the benchmark needs no test build.
  add_executable(connect_bench ${CMAKE_CURRENT_LIST_DIR}/connect_bench.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/../tests/support/line_server.cpp)
  target_compile_definitions(connect_bench PRIVATE REFERRAL_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/..")
  target_link_libraries(connect_bench PRIVATE shell benchmark::benchmark)
endif()

# The Message window on a large document (bench/run prints its figures).
if(REFERRAL_GUI)
  add_executable(message_bench ${CMAKE_CURRENT_LIST_DIR}/message_bench.cpp)
  target_link_libraries(message_bench PRIVATE shell Qt6::Test)
endif()

# The referral letter: content, layout and PDF (bench/run prints its figures).
if(REFERRAL_GUI)
  add_executable(letter_bench ${CMAKE_CURRENT_LIST_DIR}/letter_bench.cpp)
  target_link_libraries(letter_bench PRIVATE letter_pages)
endif()
