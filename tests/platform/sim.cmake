# Physics, particles, navigation and animation of the engine layer.
add_executable(platform_sim_tests
  ${CMAKE_CURRENT_LIST_DIR}/physics_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particles_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/animation_test.cpp)
target_link_libraries(platform_sim_tests PRIVATE hr_platform GTest::gtest_main)
gtest_discover_tests(platform_sim_tests)
