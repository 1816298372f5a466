<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>DeviceRule</name>
    <message>
        <source>молчит</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>неверная контрольная сумма</source>
        <translation>bad checksum</translation>
    </message>
    <message>
        <source>неполный ответ: %1 байт</source>
        <translation>partial reply: %1 bytes</translation>
    </message>
    <message>
        <source>ответ с опозданием на %1 мс</source>
        <translation>reply %1 ms late</translation>
    </message>
    <message>
        <source>помехи вместо ответа: %1 байт</source>
        <translation>%1 bytes of noise instead of a reply</translation>
    </message>
    <message>
        <source>ответ с чужой транзакцией</source>
        <translation>reply with another transaction</translation>
    </message>
    <message>
        <source>ответ от чужого адреса</source>
        <translation>reply from another address</translation>
    </message>
    <message>
        <source>только эхо запроса</source>
        <translation>only the request&apos;s echo</translation>
    </message>
    <message>
        <source>кому %1</source>
        <translation>to %1</translation>
    </message>
    <message>
        <source>команда %1</source>
        <translation>command %1</translation>
    </message>
    <message>
        <source>расширение %1</source>
        <translation>extension %1</translation>
    </message>
    <message>
        <source>данные %1</source>
        <translation>data %1</translation>
    </message>
    <message>
        <source>пустые</source>
        <translation>empty</translation>
    </message>
    <message>
        <source>данные любые</source>
        <translation>any data</translation>
    </message>
    <message>
        <source>данные начинаются с %1</source>
        <translation>data starting %1</translation>
    </message>
    <message>
        <source>%1 на каждый %2-й запрос</source>
        <translation>%1 on one request in %2</translation>
    </message>
</context>
<context>
    <name>FrameListMessages</name>
    <message>
        <source>адрес получателя (0..255, десятичный или с 0x)</source>
        <translation>a destination address (0..255, decimal or 0x hex)</translation>
    </message>
    <message>
        <source>адрес отправителя (0..255)</source>
        <translation>a source address (0..255)</translation>
    </message>
    <message>
        <source>номер транзакции (0..255) или пустая ячейка для следующего</source>
        <translation>a transaction number (0..255), or nothing for the next one</translation>
    </message>
    <message>
        <source>команда (0..255)</source>
        <translation>a command (0..255)</translation>
    </message>
    <message>
        <source>расширение (0..65535)</source>
        <translation>an extension (0..65535)</translation>
    </message>
    <message>
        <source>данные</source>
        <translation>data</translation>
    </message>
    <message>
        <source>«reply» или «none»</source>
        <translation>&apos;reply&apos; or &apos;none&apos;</translation>
    </message>
    <message>
        <source>«same» или команда (0..255)</source>
        <translation>&apos;same&apos; or a command (0..255)</translation>
    </message>
    <message>
        <source>«same» или расширение (0..65535)</source>
        <translation>&apos;same&apos; or an extension (0..65535)</translation>
    </message>
    <message>
        <source>«same» или данные</source>
        <translation>&apos;same&apos; or data</translation>
    </message>
    <message>
        <source>«same» или номер транзакции (0..255)</source>
        <translation>&apos;same&apos; or a transaction number (0..255)</translation>
    </message>
    <message>
        <source>длина ответа (10..255 байт)</source>
        <translation>a reply length (10..255 bytes)</translation>
    </message>
    <message>
        <source>команда ответа</source>
        <translation>the reply&apos;s command</translation>
    </message>
    <message>
        <source>расширение ответа</source>
        <translation>the reply&apos;s extension</translation>
    </message>
    <message>
        <source>данные ответа</source>
        <translation>the reply&apos;s data</translation>
    </message>
    <message>
        <source>строка заголовка со столбцом «to»</source>
        <translation>a header row with a &apos;to&apos; column</translation>
    </message>
    <message>
        <source>строка заголовка с именами столбцов, например to,command,data</source>
        <translation>a header row naming the columns, such as to,command,data</translation>
    </message>
    <message>
        <source>закрывающая кавычка до конца файла</source>
        <translation>a quote to close this field before the end of the file</translation>
    </message>
    <message>
        <source>запись журнала JSON Lines, один объект в строке</source>
        <translation>a record of a JSON Lines log, one object a line</translation>
    </message>
    <message>
        <source>хотя бы одна запись журнала</source>
        <translation>at least one record in the log</translation>
    </message>
    <message>
        <source>ожидаются %1: шестнадцатеричные байты через пробел, например «01 A2», а не «%2»</source>
        <translation>expected %1 as hex bytes separated by spaces, such as &quot;01 A2&quot;, not &apos;%2&apos;</translation>
    </message>
    <message>
        <source>ожидается не больше %1 байт данных, а не %2</source>
        <translation>expected at most %1 data bytes, not %2</translation>
    </message>
    <message>
        <source>ожидается «reply»: строка без ответа не может ждать его полей, а не «%1»</source>
        <translation>expected &apos;reply&apos;: a row that expects no reply cannot expect its fields, not &apos;%1&apos;</translation>
    </message>
    <message>
        <source>каждый столбец называется один раз, а «%1» повторяется</source>
        <translation>expected each column once, not &apos;%1&apos; again</translation>
    </message>
    <message>
        <source>ожидается текст в UTF-8, а не байт %1 (байт %2 файла): сохраните список в UTF-8</source>
        <translation>expected UTF-8 text, not the byte %1 (byte %2 of the file): save the list as UTF-8</translation>
    </message>
    <message>
        <source>ожидается не больше %1 ячеек, как в строке заголовка, а здесь лишняя: «%2»</source>
        <translation>expected at most %1 cells, as the header row has, not a cell more: &apos;%2&apos;</translation>
    </message>
    <message>
        <source>в списке может быть не больше %1 запросов: повторите список покороче</source>
        <translation>expected at most %1 requests in a list: repeat a shorter one</translation>
    </message>
    <message>
        <source>ячейка длиннее %1 байт: таких запросов не бывает</source>
        <translation>expected a cell of at most %1 bytes: no request needs more</translation>
    </message>
    <message>
        <source>после ячейки в кавычках ожидается разделитель или конец строки, а кавычки внутри ячейки пишутся дважды</source>
        <translation>expected a separator or the line&apos;s end after a quoted cell, and quotes inside a cell written twice</translation>
    </message>
    <message>
        <source>кавычка внутри ячейки, которая начинается не с кавычки: заключите в кавычки всю ячейку, а кавычки внутри неё напишите дважды</source>
        <translation>expected no quote inside a cell that does not start with one: quote the whole cell and write the quote twice</translation>
    </message>
    <message>
        <source>ожидается текст, а не нулевой байт: это файл CSV?</source>
        <translation>expected text, not a NUL byte: is this a CSV file?</translation>
    </message>
    <message>
        <source>в записи журнала неверное поле %1</source>
        <translation>the log record&apos;s %1 cannot be read</translation>
    </message>
    <message>
        <source>после строки заголовка нет ни одного запроса</source>
        <translation>expected at least one request after the header row</translation>
    </message>
    <message>
        <source>это папка, а не список кадров</source>
        <translation>is a folder, not a frame list</translation>
    </message>
    <message>
        <source>файл не удалось прочитать</source>
        <translation>cannot be read</translation>
    </message>
    <message>
        <source>ожидается %1, а не «%2»</source>
        <translation>expected %1, not &apos;%2&apos;</translation>
    </message>
    <message>
        <source>ожидается %1</source>
        <translation>expected %1</translation>
    </message>
    <message>
        <source>значение не подходит</source>
        <translation>the value is not accepted</translation>
    </message>
    <message>
        <source>Файл %1: %2.</source>
        <translation>File %1: %2.</translation>
    </message>
    <message>
        <source>Файл %1, строка %2, столбец %3: %4.</source>
        <translation>File %1, line %2, column %3: %4.</translation>
    </message>
</context>
<context>
    <name>Heard</name>
    <message>
        <source>неполный кадр</source>
        <translation>partial frame</translation>
    </message>
    <message>
        <source>помехи</source>
        <translation>noise</translation>
    </message>
    <message>
        <source>разрыв</source>
        <translation>break</translation>
    </message>
    <message>
        <source>кадр верный</source>
        <translation>ok</translation>
    </message>
    <message>
        <source>неверная контрольная сумма</source>
        <translation>bad checksum</translation>
    </message>
    <message>
        <source>после разрыва</source>
        <translation>after a break</translation>
    </message>
    <message>
        <source>ошибка стоп-бита</source>
        <translation>framing error</translation>
    </message>
    <message>
        <source>ошибка чётности</source>
        <translation>parity error</translation>
    </message>
</context>
<context>
    <name>HexDump</name>
    <message>
        <source>эхо запроса</source>
        <translation>echo of the request</translation>
    </message>
    <message>
        <source>заголовок</source>
        <translation>header</translation>
    </message>
    <message>
        <source>данные</source>
        <translation>data</translation>
    </message>
    <message>
        <source>контрольная сумма</source>
        <translation>checksum</translation>
    </message>
    <message>
        <source>лишние байты</source>
        <translation>stray bytes</translation>
    </message>
    <message>
        <source>неполный кадр</source>
        <translation>incomplete frame</translation>
    </message>
    <message>
        <source>адрес должен был молчать</source>
        <translation>the address should have stayed silent</translation>
    </message>
    <message>
        <source>транзакция</source>
        <translation>transaction</translation>
    </message>
    <message>
        <source>команда</source>
        <translation>command</translation>
    </message>
    <message>
        <source>расширение</source>
        <translation>extension</translation>
    </message>
    <message>
        <source>начало данных</source>
        <translation>data prefix</translation>
    </message>
    <message>
        <source>длина ответа</source>
        <translation>reply length</translation>
    </message>
    <message>
        <source>(ничего)</source>
        <translation>(nothing)</translation>
    </message>
    <message>
        <source>… ещё %1 байт</source>
        <translation>… %1 more bytes</translation>
    </message>
    <message>
        <source>Ответа не ждали, а он пришёл.</source>
        <translation>No reply was expected, but one came.</translation>
    </message>
    <message>
        <source>нет данных</source>
        <translation>no data</translation>
    </message>
    <message>
        <source>Ожидалось %1, принято %2.</source>
        <translation>Expected %1, received %2.</translation>
    </message>
    <message>
        <source>Не совпало с ожидаемым: %1.</source>
        <translation>Did not match what was expected: %1.</translation>
    </message>
    <message>
        <source>Транзакция ответа не та, что у запроса.</source>
        <translation>The reply&apos;s transaction is not the request&apos;s.</translation>
    </message>
    <message>
        <source>Контрольная сумма ответа верна.</source>
        <translation>The reply&apos;s checksum is right.</translation>
    </message>
    <message>
        <source>Контрольная сумма ответа неверна.</source>
        <translation>The reply&apos;s checksum is wrong.</translation>
    </message>
    <message>
        <source>Запрос</source>
        <translation>Request</translation>
    </message>
    <message>
        <source>Принято</source>
        <translation>Received</translation>
    </message>
    <message>
        <source>%1 байт</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>разрыв</source>
        <translation>break</translation>
    </message>
</context>
<context>
    <name>OpenFailure</name>
    <message>
        <source>Адаптер не выбран.</source>
        <translation>No adapter chosen.</translation>
    </message>
    <message>
        <source>Адаптер «%1» не найден: он не подключён или назван иначе.</source>
        <translation>Adapter &quot;%1&quot; not found: it is not plugged in or has another name.</translation>
    </message>
    <message>
        <source>Драйвер адаптера «%1» не умеет управлять передатчиком так: «%2». Если вход DE приёмопередатчика подключён к RTS, выберите «Передатчик: RTS»; иначе «авто».</source>
        <translation>The driver of adapter &quot;%1&quot; cannot switch the transmitter this way: &quot;%2&quot;. If the transceiver&apos;s DE input is wired to RTS, choose &quot;Transmitter: RTS&quot;; otherwise &quot;auto&quot;.</translation>
    </message>
    <message>
        <source>Адаптер «%1» не открылся на линии %2.</source>
        <translation>Adapter &quot;%1&quot; did not open on the line %2.</translation>
    </message>
</context>
<context>
    <name>RunnerPage</name>
    <message>
        <source>Комментарий списка: сохраняется на своём месте.</source>
        <translation>The list&apos;s comment: kept where it stands.</translation>
    </message>
    <message>
        <source>Кому</source>
        <translation>To</translation>
    </message>
    <message>
        <source>Кто</source>
        <translation>From</translation>
    </message>
    <message>
        <source>Транзакция</source>
        <translation>Transaction</translation>
    </message>
    <message>
        <source>Команда</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>Расширение</source>
        <translation>Extension</translation>
    </message>
    <message>
        <source>Данные</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>Ждать ответ</source>
        <translation>Expect reply</translation>
    </message>
    <message>
        <source>Команда ответа</source>
        <translation>Reply command</translation>
    </message>
    <message>
        <source>Расширение ответа</source>
        <translation>Reply extension</translation>
    </message>
    <message>
        <source>Данные ответа</source>
        <translation>Reply data</translation>
    </message>
    <message>
        <source>Начало данных</source>
        <translation>Data prefix</translation>
    </message>
    <message>
        <source>Транзакция ответа</source>
        <translation>Reply transaction</translation>
    </message>
    <message>
        <source>Длина ответа</source>
        <translation>Reply length</translation>
    </message>
    <message>
        <source>Комментарий</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>Искажение</source>
        <translation>Corruption</translation>
    </message>
</context>
<context>
    <name>Verdict</name>
    <message>
        <source>ответ верный</source>
        <translation>reply correct</translation>
    </message>
    <message>
        <source>нет ответа</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>неполный ответ</source>
        <translation>incomplete reply</translation>
    </message>
    <message>
        <source>неверная контрольная сумма</source>
        <translation>bad checksum</translation>
    </message>
    <message>
        <source>ответ не нам</source>
        <translation>reply not for us</translation>
    </message>
    <message>
        <source>помехи</source>
        <translation>noise</translation>
    </message>
    <message>
        <source>только эхо</source>
        <translation>echo only</translation>
    </message>
    <message>
        <source>ошибка устройства</source>
        <translation>device error</translation>
    </message>
    <message>
        <source>неожиданный ответ</source>
        <translation>unexpected reply</translation>
    </message>
    <message>
        <source>запоздалый ответ</source>
        <translation>stale reply</translation>
    </message>
    <message>
        <source>адаптер отключён</source>
        <translation>adapter gone</translation>
    </message>
    <message>
        <source>адаптер снова подключён</source>
        <translation>adapter back</translation>
    </message>
</context>
<context>
    <name>ui::MaskEdit</name>
    <message>
        <source>Cut</source>
        <translation>Cut</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Paste</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>Select All</translation>
    </message>
</context>
<context>
    <name>ui::TForm1</name>
    <message>
        <source>Программа мониторинга RS485</source>
        <translation>RS485 monitoring program</translation>
    </message>
    <message>
        <source>Отправить</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Выбрать FT232RL</source>
        <translation>Choose FT232RL</translation>
    </message>
    <message>
        <source>Кому</source>
        <translation>To</translation>
    </message>
    <message>
        <source>Кто</source>
        <translation>From</translation>
    </message>
    <message>
        <source>Транзакция</source>
        <translation>Transaction</translation>
    </message>
    <message>
        <source>Команда</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>Расширение</source>
        <translation>Extension</translation>
    </message>
    <message>
        <source>Данные HEX формат через пробел,последнее значение с пробелом на конце</source>
        <translation>Data in HEX separated by spaces, the last value with a space at the end</translation>
    </message>
    <message>
        <source>Монитор</source>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>Обмены…</source>
        <translation>Exchanges…</translation>
    </message>
    <message>
        <source>Сценарий…</source>
        <translation>Runner…</translation>
    </message>
</context>
<context>
    <name>workbench::AdaptersPage</name>
    <message>
        <source>Описание</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Серийный номер</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>Таймер задержки</source>
        <translation>Latency timer</translation>
    </message>
    <message>
        <source>Подключённые адаптеры</source>
        <translation>Connected adapters</translation>
    </message>
    <message>
        <source>Правило udev</source>
        <translation>udev rule</translation>
    </message>
    <message>
        <source>Копировать правило</source>
        <translation>Copy the rule</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>адаптер занят</source>
        <translation>adapter busy</translation>
    </message>
    <message>
        <source>Идёт сценарий: таймер будет прочитан, когда он закончится.</source>
        <translation>A run is going: the timer is read when it ends.</translation>
    </message>
    <message>
        <source>нет данных</source>
        <translation>no data</translation>
    </message>
    <message>
        <source>%1 мс</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>%1 мс — слишком долго</source>
        <translation>%1 ms: too long</translation>
    </message>
    <message>
        <source>%1: таймер задержки %2 мс. Адаптер может держать короткий ответ до %2 мс, и ответ опоздает к окну ответа в 20 мс. С библиотекой производителя таймер задаёт программа, открывающая адаптер, или утилита производителя для EEPROM; правило udev на него не действует.</source>
        <translation>%1: latency timer %2 ms. The adapter may hold a short reply for up to %2 ms, and the reply misses the 20 ms reply window. With the vendor&apos;s library the timer is set by the program that opens the adapter, or by the vendor&apos;s EEPROM utility; a udev rule does not touch it.</translation>
    </message>
    <message>
        <source>%1 (%2): таймер задержки %3 мс. Драйвер может держать короткий ответ в адаптере до %3 мс, и ответ опоздает к окну ответа в 20 мс. Поставьте таймер 1 мс правилом udev (/etc/udev/rules.d/99-ftdi-latency.rules), затем выполните «sudo udevadm control --reload-rules» и подключите адаптер заново:</source>
        <translation>%1 (%2): latency timer %3 ms. The driver may hold a short reply in the adapter for up to %3 ms, and the reply misses the 20 ms reply window. Set the timer to 1 ms with a udev rule (/etc/udev/rules.d/99-ftdi-latency.rules), then run &quot;sudo udevadm control --reload-rules&quot; and plug the adapter in again:</translation>
    </message>
</context>
<context>
    <name>workbench::BusPage</name>
    <message>
        <source>Время, с</source>
        <translation>Time, s</translation>
    </message>
    <message>
        <source>От</source>
        <translation>From</translation>
    </message>
    <message>
        <source>Кому</source>
        <translation>To</translation>
    </message>
    <message>
        <source>Транзакция</source>
        <translation>Transaction</translation>
    </message>
    <message>
        <source>Команда</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>Данные</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>Вердикт</source>
        <translation>Verdict</translation>
    </message>
    <message>
        <source>Слушать</source>
        <translation>Listen</translation>
    </message>
    <message>
        <source>Начать прослушивание шины</source>
        <translation>Start listening to the bus</translation>
    </message>
    <message>
        <source>Стоп</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Остановить прослушивание</source>
        <translation>Stop listening</translation>
    </message>
    <message>
        <source>Пауза</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Пауза таблицы</source>
        <translation>Pause the table</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Очистить таблицу</source>
        <translation>Clear the table</translation>
    </message>
    <message>
        <source>Сохранить pcapng…</source>
        <translation>Save pcapng…</translation>
    </message>
    <message>
        <source>Сохранить запись в файл pcapng</source>
        <translation>Save the capture as a pcapng file</translation>
    </message>
    <message>
        <source>Открыть в Wireshark</source>
        <translation>Open in Wireshark</translation>
    </message>
    <message>
        <source>Открыть запись в Wireshark</source>
        <translation>Open the capture in Wireshark</translation>
    </message>
    <message>
        <source>Счётчики шины</source>
        <translation>Bus counters</translation>
    </message>
    <message>
        <source>Предупреждение о настройке линии</source>
        <translation>Line setting warning</translation>
    </message>
    <message>
        <source>Кадры на шине</source>
        <translation>Frames on the bus</translation>
    </message>
    <message>
        <source>Байты выбранного кадра</source>
        <translation>The selected frame&apos;s bytes</translation>
    </message>
    <message>
        <source>Адаптер не выбран.</source>
        <translation>No adapter chosen.</translation>
    </message>
    <message>
        <source>Записи ещё нет.</source>
        <translation>Nothing captured yet.</translation>
    </message>
    <message>
        <source>Не удалось заменить %1.</source>
        <translation>Could not replace %1.</translation>
    </message>
    <message>
        <source>Не удалось записать %1: %2</source>
        <translation>Could not write %1: %2</translation>
    </message>
    <message>
        <source>Сохранить запись шины</source>
        <translation>Save the bus capture</translation>
    </message>
    <message>
        <source>Захват pcapng (*.pcapng)</source>
        <translation>pcapng capture (*.pcapng)</translation>
    </message>
    <message>
        <source>Не удалось запустить %1.</source>
        <translation>Could not start %1.</translation>
    </message>
    <message>
        <source>Запись %1: %2, %3 с</source>
        <translation>Capture %1: %2, %3 s</translation>
    </message>
    <message>
        <source>Кадров: %1 (верных %2, с ошибкой суммы %3, неполных %4), шум: %5, разрывов: %6, обменов: %7, без ответа: %8, верных сумм: %9%</source>
        <translation>Frames: %1 (%2 good, %3 bad checksum, %4 incomplete), noise: %5, breaks: %6, exchanges: %7, unanswered: %8, good checksums: %9%</translation>
    </message>
    <message>
        <source> · пауза: не показано %1</source>
        <translation> · paused: %1 not shown</translation>
    </message>
    <message>
        <source>Таймер задержки адаптера %1 мс (больше %2 мс): времена и паузы известны лишь с такой точностью.</source>
        <translation>The adapter&apos;s latency timer is %1 ms (over %2 ms): times and gaps are known only that closely.</translation>
    </message>
    <message>
        <source>Этот драйвер не отмечает разрывы: разрыв читается как байт 0x00.</source>
        <translation>This driver does not mark breaks: a break reads as a 0x00 byte.</translation>
    </message>
    <message>
        <source>Файл записи дошёл до предела в %1 МБ и больше не пишется: сохраните его; таблица идёт дальше.</source>
        <translation>The capture file has reached its limit of %1 MB and is written no more: save it; the table goes on.</translation>
    </message>
    <message>
        <source>Шина</source>
        <translation>Bus</translation>
    </message>
    <message>
        <source>Идёт прослушивание шины: адаптер занят до его конца.</source>
        <translation>Listening to the bus: the adapter is busy until it ends.</translation>
    </message>
    <message>
        <source>Подробности: %1</source>
        <translation>Details: %1</translation>
    </message>
    <message>
        <source>Промежуток, мс</source>
        <translation>Gap, ms</translation>
    </message>
    <message>
        <source>Промежуток конца кадра, символов</source>
        <translation>End-of-frame gap, characters</translation>
    </message>
    <message>
        <source>Промежуток, символов:</source>
        <translation>Gap, characters:</translation>
    </message>
</context>
<context>
    <name>workbench::DevicesPage</name>
    <message>
        <source>Идёт ответ за устройства: адаптер занят до его конца.</source>
        <translation>Standing in for devices: the adapter is busy until it ends.</translation>
    </message>
    <message>
        <source>Открыть таблицу…</source>
        <translation>Open table…</translation>
    </message>
    <message>
        <source>Открыть таблицу устройств</source>
        <translation>Open a device table</translation>
    </message>
    <message>
        <source>Отвечать</source>
        <translation>Serve</translation>
    </message>
    <message>
        <source>Начать отвечать за устройства</source>
        <translation>Start answering for the devices</translation>
    </message>
    <message>
        <source>Остановить</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Перестать отвечать</source>
        <translation>Stop answering</translation>
    </message>
    <message>
        <source>Таблица не открыта.</source>
        <translation>No table open.</translation>
    </message>
    <message>
        <source>Таблица устройств</source>
        <translation>Device table</translation>
    </message>
    <message>
        <source>Состояние</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Правила и их совпадения</source>
        <translation>Rules and their matches</translation>
    </message>
    <message>
        <source>Правило</source>
        <translation>Rule</translation>
    </message>
    <message>
        <source>Строка</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>Запрос</source>
        <translation>Request</translation>
    </message>
    <message>
        <source>Комментарий</source>
        <translation>Comment</translation>
    </message>
    <message>
        <source>Совпадений</source>
        <translation>Matches</translation>
    </message>
    <message>
        <source>Таблицы CSV (*.csv);;Все файлы (*)</source>
        <translation>CSV tables (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>Таблица не прочитана: %1</source>
        <translation>The table could not be read: %1</translation>
    </message>
    <message>
        <source>Откройте таблицу устройств: по правилу в строке, первое совпавшее отвечает.</source>
        <translation>Open a device table: one rule a line, the first that matches answers.</translation>
    </message>
    <message>
        <source>Устройства</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>Линия: %1.</source>
        <translation>Line: %1.</translation>
    </message>
    <message>
        <source>Подробности</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Адаптер отказал: ответы остановлены.</source>
        <translation>The adapter failed: answering stopped.</translation>
    </message>
    <message>
        <source>Подробности: %1</source>
        <translation>Details: %1</translation>
    </message>
    <message>
        <source>Отключения адаптера</source>
        <translation>Adapter outages</translation>
    </message>
    <message>
        <source>Читаю таблицу «%1»…</source>
        <translation>Reading the table &quot;%1&quot;…</translation>
    </message>
    <message>
        <source>Услышано: %1, отвечено: %2, с ошибкой: %3, без правила: %4, не нашим адресам: %5, помехи и испорченные кадры: %6, отброшено: %7</source>
        <translation>Heard: %1, answered: %2, faulted: %3, no rule: %4, not served: %5, noise and broken frames: %6, dropped: %7</translation>
    </message>
    <message>
        <source>, не дождались ответа до остановки: %1</source>
        <translation>, stopped before the answer: %1</translation>
    </message>
    <message>
        <source>, ответ не ушёл (линия отказала): %1</source>
        <translation>, answer not sent (the line failed): %1</translation>
    </message>
    <message>
        <source>⚠ Адрес %1 отвечает не только эта таблица: на линии слышны ответы от %1, которых она не давала (%2). Отвечают оба, таблица ответила %3 раз: уберите адрес из таблицы или другое устройство с линии.</source>
        <translation>⚠ Address %1 is answered not by this table alone: the line carries answers from %1 that it did not give (%2). Both answer, the table %3 times: take the address out of the table or the other device off the line.</translation>
    </message>
</context>
<context>
    <name>workbench::ExchangeTableModel</name>
    <message>
        <source>верна</source>
        <translation>right</translation>
    </message>
    <message>
        <source>неверна</source>
        <translation>wrong</translation>
    </message>
    <message>
        <source>%1 мс</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Адаптер</source>
        <translation>Adapter</translation>
    </message>
    <message>
        <source>Кому</source>
        <translation>To</translation>
    </message>
    <message>
        <source>Кто</source>
        <translation>From</translation>
    </message>
    <message>
        <source>Транзакция</source>
        <translation>Transaction</translation>
    </message>
    <message>
        <source>Команда</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>Расширение</source>
        <translation>Extension</translation>
    </message>
    <message>
        <source>Данные</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>Данные ответа</source>
        <translation>Reply data</translation>
    </message>
    <message>
        <source>Контр. сумма</source>
        <translation>Checksum</translation>
    </message>
    <message>
        <source>Итог</source>
        <translation>Verdict</translation>
    </message>
    <message>
        <source>Задержка</source>
        <translation>Latency</translation>
    </message>
    <message>
        <source>≤ %1 мс</source>
        <translation>≤ %1 ms</translation>
    </message>
    <message>
        <source>«Отправить» ждёт %1 мс и читает ответ один раз: ответ пришёл не позже.</source>
        <translation>Send waits %1 ms and reads the reply once: it had come by then.</translation>
    </message>
</context>
<context>
    <name>workbench::ExchangesPage</name>
    <message>
        <source>Показывать обмены</source>
        <translation>Show exchanges</translation>
    </message>
    <message>
        <source>Все обмены</source>
        <translation>All exchanges</translation>
    </message>
    <message>
        <source>Только неудачные</source>
        <translation>Failed only</translation>
    </message>
    <message>
        <source>Показывать:</source>
        <translation>Show:</translation>
    </message>
    <message>
        <source>Копировать строки</source>
        <translation>Copy rows</translation>
    </message>
    <message>
        <source>Сохранить как…</source>
        <translation>Save as…</translation>
    </message>
    <message>
        <source>Таблица обменов</source>
        <translation>Exchange table</translation>
    </message>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Подробности обмена</source>
        <translation>Exchange details</translation>
    </message>
    <message>
        <source>Выберите обмен в таблице.</source>
        <translation>Choose an exchange in the table.</translation>
    </message>
    <message>
        <source>обменов: %1</source>
        <translation>exchanges: %1</translation>
    </message>
    <message>
        <source>показано %1 из %2</source>
        <translation>%1 of %2 shown</translation>
    </message>
    <message>
        <source>Сохранение</source>
        <translation>Saving</translation>
    </message>
    <message>
        <source>Не удалось записать файл %1.</source>
        <translation>Could not write the file %1.</translation>
    </message>
    <message>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <source>JSON Lines (*.jsonl)</source>
        <translation>JSON Lines (*.jsonl)</translation>
    </message>
    <message>
        <source>Сохранить обмены</source>
        <translation>Save the exchanges</translation>
    </message>
</context>
<context>
    <name>workbench::JobHarness</name>
    <message>
        <source>через %1 мс</source>
        <translation>after %1 ms</translation>
    </message>
    <message>
        <source>Подробности: %1</source>
        <translation>Details: %1</translation>
    </message>
    <message>
        <source>Адаптер отключён, жду…</source>
        <translation>Adapter disconnected, waiting…</translation>
    </message>
</context>
<context>
    <name>workbench::LatencyPlots</name>
    <message>
        <source>Задержка ответа по обменам</source>
        <translation>Reply latency by exchange</translation>
    </message>
    <message>
        <source>первый байт, мс</source>
        <translation>first byte, ms</translation>
    </message>
    <message>
        <source>ответ целиком, мс</source>
        <translation>whole reply, ms</translation>
    </message>
    <message>
        <source>обмен</source>
        <translation>exchange</translation>
    </message>
    <message>
        <source>задержка, мс</source>
        <translation>latency, ms</translation>
    </message>
    <message>
        <source>Распределение задержки (ответ целиком)</source>
        <translation>Latency distribution (whole reply)</translation>
    </message>
    <message>
        <source>обменов</source>
        <translation>exchanges</translation>
    </message>
    <message>
        <source>задержка ответа целиком, мс</source>
        <translation>whole reply latency, ms</translation>
    </message>
    <message>
        <source>График задержки</source>
        <translation>Latency chart</translation>
    </message>
    <message>
        <source>Гистограмма задержки</source>
        <translation>Latency histogram</translation>
    </message>
</context>
<context>
    <name>workbench::LineBar</name>
    <message>
        <source>Линия</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>Скорость линии, бод</source>
        <translation>Line rate, baud</translation>
    </message>
    <message>
        <source>Скорость линии в бодах: любая, которую даёт адаптер (%1..%2).</source>
        <translation>The line rate in baud: any the adapter makes (%1..%2).</translation>
    </message>
    <message>
        <source>Формат символа</source>
        <translation>Character format</translation>
    </message>
    <message>
        <source>Биты данных, чётность (N нет, E чётная, O нечётная, M единица, S ноль) и стоповые биты.</source>
        <translation>Data bits, parity (N none, E even, O odd, M mark, S space) and stop bits.</translation>
    </message>
    <message>
        <source> мкс</source>
        <translation> us</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>Разрыв перед кадром, мкс</source>
        <translation>Break before a frame, us</translation>
    </message>
    <message>
        <source>Сколько линия держится в разрыве перед каждым кадром; 0: без разрыва.</source>
        <translation>How long the line is held in a break before each frame; 0: no break.</translation>
    </message>
    <message>
        <source>Управление передатчиком</source>
        <translation>Transmitter control</translation>
    </message>
    <message>
        <source>Как включается передатчик адаптера: сам (авто), режим RS-485 ядра, или линия RTS на время кадра (прямая или инверсная).</source>
        <translation>How the adapter&apos;s transmitter is switched on: by itself (auto), by the kernel&apos;s RS-485 mode, or by the RTS line for the frame (as is or inverted).</translation>
    </message>
    <message>
        <source>Скорость:</source>
        <translation>Rate:</translation>
    </message>
    <message>
        <source>Формат:</source>
        <translation>Format:</translation>
    </message>
    <message>
        <source>Разрыв:</source>
        <translation>Break:</translation>
    </message>
    <message>
        <source>Передатчик:</source>
        <translation>Transmitter:</translation>
    </message>
    <message>
        <source>Скорость «%1» не годится: нужно число бод от %2 до %3.</source>
        <translation>The rate &apos;%1&apos; cannot be used: give a number of baud from %2 to %3.</translation>
    </message>
    <message>
        <source>ядро RS-485</source>
        <translation>kernel RS-485</translation>
    </message>
    <message>
        <source>RTS</source>
        <translation>RTS</translation>
    </message>
    <message>
        <source>RTS инверсный</source>
        <translation>RTS inverted</translation>
    </message>
    <message>
        <source>авто</source>
        <translation>auto</translation>
    </message>
    <message>
        <source>разрыв %1 мкс</source>
        <translation>break %1 us</translation>
    </message>
    <message>
        <source>без разрыва</source>
        <translation>no break</translation>
    </message>
    <message>
        <source>%1 %2, %3, передатчик: %4</source>
        <translation>%1 %2, %3, transmitter: %4</translation>
    </message>
    <message>
        <source>Передатчик включён до кадра, мкс</source>
        <translation>Transmitter on before the frame, us</translation>
    </message>
    <message>
        <source>Сколько передатчик включён до начала кадра (%1..%2 мкс). Режим ядра считает целыми миллисекундами, округляя вверх.</source>
        <translation>How long the transmitter is on before the frame begins (%1..%2 us). The kernel mode counts whole milliseconds, rounding up.</translation>
    </message>
    <message>
        <source>Передатчик включён после кадра, мкс</source>
        <translation>Transmitter on after the frame, us</translation>
    </message>
    <message>
        <source>Сколько передатчик остаётся включённым после последнего стопового бита (%1..%2 мкс). Режим ядра считает целыми миллисекундами, округляя вверх.</source>
        <translation>How long the transmitter stays on after the last stop bit (%1..%2 us). The kernel mode counts whole milliseconds, rounding up.</translation>
    </message>
    <message>
        <source>Что адаптер сделал с линией</source>
        <translation>What the adapter made of the line</translation>
    </message>
    <message>
        <source>до кадра:</source>
        <translation>before:</translation>
    </message>
    <message>
        <source>после:</source>
        <translation>after:</translation>
    </message>
    <message>
        <source>Подробности: %1</source>
        <translation>Details: %1</translation>
    </message>
    <message>
        <source>Адаптер даёт %1 бод вместо %2.</source>
        <translation>The adapter makes %1 baud instead of %2.</translation>
    </message>
    <message>
        <source> (до кадра %1 мкс, после %2 мкс)</source>
        <translation> (%1 us before the frame, %2 us after)</translation>
    </message>
</context>
<context>
    <name>workbench::RunnerPage</name>
    <message>
        <source>Список кадров</source>
        <translation>Frame list</translation>
    </message>
    <message>
        <source>Открыть…</source>
        <translation>Open…</translation>
    </message>
    <message>
        <source>Примеры</source>
        <translation>Examples</translation>
    </message>
    <message>
        <source>Примеры списков кадров</source>
        <translation>Example frame lists</translation>
    </message>
    <message>
        <source>Сохранить список…</source>
        <translation>Save list…</translation>
    </message>
    <message>
        <source>Добавить строку</source>
        <translation>Add row</translation>
    </message>
    <message>
        <source>Удалить строку</source>
        <translation>Remove row</translation>
    </message>
    <message>
        <source>Список не сохранён в файл.</source>
        <translation>The list is not saved to a file.</translation>
    </message>
    <message>
        <source> мс</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>Остановить на первой ошибке</source>
        <translation>Stop at the first failure</translation>
    </message>
    <message>
        <source>Транзакция ответа должна совпадать</source>
        <translation>The reply&apos;s transaction must match</translation>
    </message>
    <message>
        <source>Пуск</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Повторить, раз</source>
        <translation>Repeat, times</translation>
    </message>
    <message>
        <source>Пауза между обменами</source>
        <translation>Pause between exchanges</translation>
    </message>
    <message>
        <source>Ожидание ответа</source>
        <translation>Reply timeout</translation>
    </message>
    <message>
        <source>Примеры не установлены</source>
        <translation>No examples installed</translation>
    </message>
    <message>
        <source>Открыть папку примеров</source>
        <translation>Open the examples folder</translation>
    </message>
    <message>
        <source>В списке нет ни одного кадра: заполните хотя бы столбец «Кому».</source>
        <translation>The list has no frame: fill in at least the To column.</translation>
    </message>
    <message>
        <source>Строка %1, столбец «%2»: %3</source>
        <translation>Row %1, column &quot;%2&quot;: %3</translation>
    </message>
    <message>
        <source>Открыть список кадров</source>
        <translation>Open a frame list</translation>
    </message>
    <message>
        <source>Списки кадров (*.csv);;Все файлы (*)</source>
        <translation>Frame lists (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>Сохранить список кадров</source>
        <translation>Save the frame list</translation>
    </message>
    <message>
        <source>Списки кадров (*.csv)</source>
        <translation>Frame lists (*.csv)</translation>
    </message>
    <message>
        <source>Не удалось записать файл %1.</source>
        <translation>Could not write the file %1.</translation>
    </message>
    <message>
        <source>При %1 мс ожидание следует линии: на медленной линии оно дольше, как время ответа.</source>
        <translation>At %1 ms the wait follows the line: on a slower line it is longer, as a reply takes longer.</translation>
    </message>
</context>
<context>
    <name>workbench::ScanGridModel</name>
    <message>
        <source>Адрес %1: не опрошен</source>
        <translation>Address %1: not asked</translation>
    </message>
    <message>
        <source>Адрес %1: %2</source>
        <translation>Address %1: %2</translation>
    </message>
</context>
<context>
    <name>workbench::ScanPage</name>
    <message>
        <source>Первый адрес</source>
        <translation>First address</translation>
    </message>
    <message>
        <source>Последний адрес</source>
        <translation>Last address</translation>
    </message>
    <message>
        <source>Кто спрашивает</source>
        <translation>Asked from</translation>
    </message>
    <message>
        <source>Команда</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>Опросить</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Адреса шины</source>
        <translation>Bus addresses</translation>
    </message>
    <message>
        <source>✓ ответил   · молчит   ✗ ошибка</source>
        <translation>✓ answered   · silent   ✗ failed</translation>
    </message>
    <message>
        <source>по</source>
        <translation>to</translation>
    </message>
    <message>
        <source>Адреса с</source>
        <translation>Addresses from</translation>
    </message>
    <message>
        <source>Ответили: никто.</source>
        <translation>Answered: nobody.</translation>
    </message>
    <message>
        <source>Ответили: %1.</source>
        <translation>Answered: %1.</translation>
    </message>
</context>
<context>
    <name>workbench::WindowSend</name>
    <message>
        <source>Идёт отправка в главном окне: адаптер занят до её конца.</source>
        <translation>The main window is sending: the adapter is busy until it is done.</translation>
    </message>
</context>
<context>
    <name>workbench::WorkbenchWindow</name>
    <message>
        <source>Стенд RS485</source>
        <translation>RS485 workbench</translation>
    </message>
    <message>
        <source>Адаптер для сценария</source>
        <translation>The run&apos;s adapter</translation>
    </message>
    <message>
        <source>описание адаптера или порт</source>
        <translation>adapter&apos;s description or port</translation>
    </message>
    <message>
        <source>Адаптер:</source>
        <translation>Adapter:</translation>
    </message>
    <message>
        <source>Адаптер</source>
        <translation>Adapter</translation>
    </message>
    <message>
        <source>Язык окон</source>
        <translation>The windows&apos; language</translation>
    </message>
    <message>
        <source>Язык обоих окон программы: действует со следующего запуска.</source>
        <translation>The language of both the program&apos;s windows: taken at its next start.</translation>
    </message>
    <message>
        <source>Язык:</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>Обмены</source>
        <translation>Exchanges</translation>
    </message>
    <message>
        <source>Сценарий</source>
        <translation>Runner</translation>
    </message>
    <message>
        <source>Адреса</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>Задержка</source>
        <translation>Latency</translation>
    </message>
    <message>
        <source>Адаптеры</source>
        <translation>Adapters</translation>
    </message>
    <message>
        <source>Ход сценария</source>
        <translation>The run&apos;s progress</translation>
    </message>
    <message>
        <source>Сценарий не запущен.</source>
        <translation>No run started.</translation>
    </message>
    <message>
        <source>Стоп</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Идёт сценарий в окне «Стенд RS485»: адаптер занят до его конца.</source>
        <translation>A run is going in the RS485 workbench window: the adapter is busy until it ends.</translation>
    </message>
    <message>
        <source>Остановлено. </source>
        <translation>Stopped. </translation>
    </message>
    <message>
        <source>Готово. </source>
        <translation>Done. </translation>
    </message>
    <message>
        <source> · ответили %1 · молчат %2</source>
        <translation> · answered %1 · silent %2</translation>
    </message>
    <message>
        <source> · осталось %1</source>
        <translation> · %1 left</translation>
    </message>
    <message>
        <source>Итоги сценария: обменов пока нет.</source>
        <translation>Run totals: no exchanges yet.</translation>
    </message>
    <message>
        <source>Итоги сценария: </source>
        <translation>Run totals: </translation>
    </message>
    <message>
        <source>Остальная часть панели</source>
        <translation>The rest of the toolbar</translation>
    </message>
    <message>
        <source>Состояние сценария</source>
        <translation>Run status</translation>
    </message>
    <message>
        <source>%1 из %2 · прошли %3 · не прошли %4</source>
        <translation>%1 of %2 · passed %3 · failed %4</translation>
    </message>
    <message>
        <source> · %1 обм./с</source>
        <translation> · %1 exch./s</translation>
    </message>
    <message>
        <source>Адаптер «%1» отключился и не вернулся: сценарий остановлен.</source>
        <translation>Adapter &quot;%1&quot; went away and did not come back: the run stopped.</translation>
    </message>
    <message>
        <source>Адаптер «%1» не найден: он не подключён или назван иначе. Сценарий не начат.</source>
        <translation>Adapter &quot;%1&quot; not found: it is not plugged in or has another name. The run did not start.</translation>
    </message>
    <message>
        <source>Порт адаптера «%1» не принял настройку линии: сценарий не начат.</source>
        <translation>The port of adapter &quot;%1&quot; refused the line setting: the run did not start.</translation>
    </message>
    <message>
        <source>Подробности: %1</source>
        <translation>Details: %1</translation>
    </message>
    <message>
        <source>Под именем адаптера было другое устройство: оно не взято.</source>
        <translation>Another device had the adapter&apos;s name: it was not taken.</translation>
    </message>
    <message>
        <source>Ошибка устройства в %1 из %2 обменов.</source>
        <translation>Device error in %1 of %2 exchanges.</translation>
    </message>
    <message>
        <source>Первая: %1</source>
        <translation>The first: %1</translation>
    </message>
    <message>
        <source>Прослушивание шины остановлено.</source>
        <translation>Listening to the bus stopped.</translation>
    </message>
    <message>
        <source>Ответ за устройства остановлен.</source>
        <translation>Standing in for devices stopped.</translation>
    </message>
    <message>
        <source>Идёт прослушивание шины.</source>
        <translation>Listening to the bus.</translation>
    </message>
    <message>
        <source>Идёт ответ за устройства.</source>
        <translation>Standing in for devices.</translation>
    </message>
</context>
</TS>
