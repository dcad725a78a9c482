# Copies the source tree's resources into the bundle, keeping the job script executable.
foreach(dir ui script sounds anim images)
    if(EXISTS "${SRC}/${dir}")
        file(REMOVE_RECURSE "${DST}/${dir}")
        file(COPY "${SRC}/${dir}" DESTINATION "${DST}" USE_SOURCE_PERMISSIONS)
    endif()
endforeach()
