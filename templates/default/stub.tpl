||set||title||Messages (headers only)||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
||ifdef||folder||
<h1>||folder||</h1>
||else||
<h1>Messages (headers only)</h1>
||endif||
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
||ifdef||info_msg||
<p class="info" role="status">||info_msg||</p>
||endif||
||ifdef||last_login||
<p>Last login: ||last_login||</p>
||endif||
||ifequal||nitems||0||
<p>No messages in this folder.</p>
||else||
<p>||nitems|| messages, ||tunread|| unread.</p>
||endif||
<p><a href="||action||?cmd=checknew&amp;utoken=||utoken||">Check for new mail</a> (new: ||nnew||)</p>
||ifnequal||nitems||0||
<nav class="pager" aria-label="Pages, top">
||ifdef||b_list_prev||
<a href="||b_list_prev||">Newer</a>
||endif||
<span>Page ||page_num|| of ||pages||</span>
||ifdef||b_list_next||
<a href="||b_list_next||">Older</a>
||endif||
</nav>
<form method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="fld" value="||fld||">
<div class="actions">
<label for="dstfld">Folder</label>
<select id="dstfld" name="dstfld"><option value="0">||fldlist||</option></select>
<button type="submit" name="movesel" value="Move">Move</button>
<button type="submit" name="copysel" value="Copy">Copy</button>
<button type="submit" name="delsel" value="Delete" class="second">Delete</button>
<button type="submit" name="rejsel" value="Reject" class="second">Reject sender</button>
||ifequal||allsel||1||
<a href="||action||?cmd=list&amp;fld=||fld||&amp;upto=||upto||&amp;utoken=||utoken||">Select none</a>
||else||
<a href="||action||?cmd=list&amp;fld=||fld||&amp;upto=||upto||&amp;set_allsel=1&amp;utoken=||utoken||">Select all</a>
||endif||
</div>
<div class="table-wrap">
<table>
<caption class="sr-only">Messages on this page</caption>
<thead><tr><th scope="col"><span class="sr-only">Selected</span></th><th scope="col">From</th><th scope="col">Subject</th><th scope="col">Date</th><th scope="col" class="num">Size</th></tr></thead>
<tbody>
||ifequal||allsel||1||
||begin_list||
<tr class="r||h_isread||"><td class="pick"><input type="checkbox" name="sel_||item||" value="on" checked aria-labelledby="s||item||"></td>
<td class="from">||h_from_trim||</td><th scope="row" id="s||item||" class="subject"><span class="unread">Unread</span> <a href="||action||?cmd=item&amp;item=||item||&amp;fld=||fld||&amp;utoken=||utoken||">||h_subject_60||</a></th>
<td class="date">||h_date_trim|| ||h_time||</td><td class="num size">||h_size||</td></tr>
||end_list||
||else||
||begin_list||
<tr class="r||h_isread||"><td class="pick"><input type="checkbox" name="sel_||item||" value="on" aria-labelledby="s||item||"></td>
<td class="from">||h_from_trim||</td><th scope="row" id="s||item||" class="subject"><span class="unread">Unread</span> <a href="||action||?cmd=item&amp;item=||item||&amp;fld=||fld||&amp;utoken=||utoken||">||h_subject_60||</a></th>
<td class="date">||h_date_trim|| ||h_time||</td><td class="num size">||h_size||</td></tr>
||end_list||
||endif||
</tbody>
</table>
</div>
<div class="actions">
<span>With the selected messages, to the folder chosen above:</span>
<button type="submit" name="movesel" value="Move">Move</button>
<button type="submit" name="copysel" value="Copy">Copy</button>
<button type="submit" name="delsel" value="Delete" class="second">Delete</button>
<button type="submit" name="rejsel" value="Reject" class="second">Reject sender</button>
</div>
</form>
<nav class="pager" aria-label="Pages, bottom">
||ifdef||b_list_prev||
<a href="||b_list_prev||">Newer</a>
||endif||
<span>Page ||page_num|| of ||pages||</span>
||ifdef||b_list_next||
<a href="||b_list_next||">Older</a>
||endif||
</nav>
||endif||
</main>
||include||foot.inc||
