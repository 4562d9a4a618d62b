# cmake -DBINARY=<executable> -P linux_calls_absent.cmake
# Fails when the executable imports a call that exists on Linux only.
set(linux_only eventfd pipe2 accept4 dup3 epoll_create epoll_create1 epoll_ctl epoll_wait signalfd
    timerfd_create memfd_create getrandom prctl malloc_trim mallopt sendfile splice syncfs)
execute_process(COMMAND nm -D --undefined-only "${BINARY}" OUTPUT_VARIABLE imports RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${BINARY}")
endif()
set(found "")
foreach(name IN LISTS linux_only)
  if(imports MATCHES "[ \t]U ${name}(@|\n)")
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${BINARY} imports Linux-only calls: ${found}")
endif()
message(STATUS "no Linux-only imports in ${BINARY}")
