# cmake -DIN=FILE -DOUT=FILE -P CrlfText.cmake
# Copies the text file IN to OUT with Windows line ends (CR LF), so that Notepad, which
# older Windows still opens a .txt with, shows its lines as lines.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
