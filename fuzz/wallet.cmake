# The wallet's fuzz targets (libFuzzer with clang): the connect's return (address filter and JSON
# result mapping) and the amount checks. Included by fuzz/CMakeLists.txt where clang's fuzzer is
# available; each target needs only the wallet's plain functions and the JSON reader.
foreach(target wallet_connect_fuzz wallet_amount_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
    ${CMAKE_SOURCE_DIR}/src/wallet/connect_result.cpp
    ${CMAKE_SOURCE_DIR}/src/wallet/wallet_links.cpp
    ${CMAKE_SOURCE_DIR}/src/wallet/amount_check.cpp
    ${CMAKE_SOURCE_DIR}/src/backend/json_fields.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  find_package(nlohmann_json REQUIRED)
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()
