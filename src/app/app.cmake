# The program above the player: extension options, board set-up, the run and its lines.
add_library(qxb_app STATIC
  ${QXB_ROOT}/src/app/options.cpp
  ${QXB_ROOT}/src/app/board.cpp
  ${QXB_ROOT}/src/app/run.cpp
)
# The player before the port: the port answers the player's platform calls.
target_link_libraries(qxb_app PUBLIC qxb_player qxb_port)

add_executable(qxb ${QXB_ROOT}/src/app/main.cpp)
target_link_libraries(qxb PRIVATE qxb_app)
