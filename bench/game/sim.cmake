# Figures for physics, particles and navigation on a busy level.
add_executable(bench_sim ${CMAKE_CURRENT_LIST_DIR}/physics_bench.cpp)
target_link_libraries(bench_sim PRIVATE hr_platform benchmark::benchmark)
