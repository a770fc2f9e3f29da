# find_package(kvx): the engine library as the imported target kvx::kvx,
# with the folder of kvx.h as its include folder.
include(${CMAKE_CURRENT_LIST_DIR}/kvxTargets.cmake)
