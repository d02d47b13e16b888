# cmake -DSOURCE=<file> -DDESTINATION=<file> -P CopyPrivate.cmake: copies a file that can hold
# passwords and leaves the copy readable and writable by its owner only.
file(COPY_FILE ${SOURCE} ${DESTINATION})
file(CHMOD ${DESTINATION} PERMISSIONS OWNER_READ OWNER_WRITE)
