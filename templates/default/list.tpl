||set||title||Messages||
||include||head.inc||
<body>
||include||nav.inc||
<main>
<h1>Messages</h1>
||ifdef||info_msg||
<p class="info">||info_msg||</p>
||endif||
||ifdef||last_login||
<p>Last login: ||last_login||</p>
||endif||
||ifequal||pages||0||
<p>No messages in this folder.</p>
||endif||
||ifnequal||pages||0||
<p>||nitems|| messages, ||tunread|| unread. Page ||page_num|| of ||pages||.</p>
||endif||
<p><a href="||action||?cmd=checknew&amp;utoken=||utoken||">Check for new mail</a> (new: ||nnew||)</p>
<table>
<thead><tr><th>#</th><th>From</th><th>Subject</th><th>Date</th><th>Size</th></tr></thead>
<tbody>
||begin_list||
<tr><td>||list_m||</td><td>||h_from_trim||</td><td><a href="||b_item||">||h_subject_60||</a></td><td>||h_date_trim||</td><td>||h_kbytes|| KB</td></tr>
||end_list||
</tbody>
</table>
<nav>
||ifdef||b_list_prev||
<a href="||b_list_prev||">Newer</a>
||endif||
||ifdef||b_list_next||
<a href="||b_list_next||">Older</a>
||endif||
</nav>
</main>
||include||foot.inc||
