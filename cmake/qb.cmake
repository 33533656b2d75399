# qb_folder_library(name): one static library made of every .cpp in the
# current folder. Headers are included as "lib/x.h", "web/x.h", ...
function(qb_folder_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX ".*/main_[a-z_]*\\.cpp$")
  add_library(${name} STATIC ${srcs} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# qb_program(name main.cpp libs...): a deliverable program, linked statically.
function(qb_program name main)
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE ${ARGN})
  if(QB_STATIC)
    target_link_options(${name} PRIVATE -static)
  endif()
  target_link_options(${name} PRIVATE -Wl,--gc-sections)
endfunction()
