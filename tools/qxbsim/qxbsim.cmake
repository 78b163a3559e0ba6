# qxbsim: the simulated chain served over remote_bitbang. The server is a small library
# over qxb_sim, so tests can drive the protocol without a socket.
add_library(qxbsim_server STATIC
  ${QXB_ROOT}/tools/qxbsim/served_chain.cpp
  ${QXB_ROOT}/tools/qxbsim/server.cpp
)
target_include_directories(qxbsim_server PUBLIC ${QXB_ROOT}/tools)
target_link_libraries(qxbsim_server PUBLIC qxb_sim)

add_executable(qxbsim ${QXB_ROOT}/tools/qxbsim/main.cpp)
target_link_libraries(qxbsim PRIVATE qxbsim_server)
